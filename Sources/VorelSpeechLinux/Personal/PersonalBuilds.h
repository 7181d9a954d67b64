// The folder of a locale's personal builds (see PersonalModel): whole builds checked against
// their summaries, the marks of builds that failed, and builders' scratch folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorel::linuxplatform {

// The largest reason a mark or a failed build gives.
inline constexpr std::size_t largestBuildReason = 1000;

// The new words of a whole, undamaged build: its summary read, and each file it lists of the
// size and digest it gives. Nothing for a build that is not whole or is damaged.
std::optional<std::vector<std::string>> checkedBuild(const std::filesystem::path& folder);

// Whether a name in the folder is a build's (a fingerprint), not a mark or a scratch folder.
bool isBuildName(const std::string& name);

// A builder's scratch folder: ".build-<the first 16 of the fingerprint>-XXXXXX".
std::string scratchPrefix(const std::string& print);

// Whether a builder of `print` holds a scratch folder.
bool buildUnderWay(const std::filesystem::path& builds, const std::string& print);

// The folder of a locale's builds made, the user's alone, and swept of killed builders' scratch.
void prepareBuilds(const std::filesystem::path& builds);

// Everything in the locale's folder but the build in use and scratch folders.
void removeOthers(const std::filesystem::path& builds, const std::string& keep);

// A mark beside the builds: its reason, or nothing when there is none.
std::optional<std::string> readMark(const std::filesystem::path& mark);
// Whether a mark was written so recently that what failed is not tried again yet.
bool recent(const std::filesystem::path& mark);
// A mark is a hint: one that cannot be written leaves the build to be tried again.
void writeMark(const std::filesystem::path& mark, const std::string& reason);

}  // namespace vorel::linuxplatform
