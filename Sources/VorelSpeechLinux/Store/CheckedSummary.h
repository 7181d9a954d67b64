// Summaries that vouch for the files beside them: a folder of built or adapted files is whole
// once its summary is written (last), and a file is used only while it has the size and SHA-256
// its summary records, so that damage is seen before use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vorel::linuxplatform {

// A file as a summary records it: {"sha256":HEX,"size":N}, beside whatever else the summary
// says of it (its name).
struct FileRecord {
  std::uint64_t size = 0;
  std::string sha256;

  static FileRecord of(std::string_view bytes);
  // From a summary's record; nothing when it lacks either key or has one of the wrong type.
  static std::optional<FileRecord> from(const nlohmann::json& record);
  nlohmann::json toJson() const;

  bool matches(std::string_view bytes) const;
  // Whether the regular file `name` (relative to the folder open at `folder`, or AT_FDCWD),
  // never through a link, has this size and digest; read through, however large.
  bool matchesFile(int folder, const std::filesystem::path& name) const;
};

// The JSON object in the regular file `name` (as above) of at most `largest` bytes; nothing
// when it is missing, larger, or not an object.
std::optional<nlohmann::json> readSummary(int folder, const std::filesystem::path& name,
                                          std::uintmax_t largest);

}  // namespace vorel::linuxplatform
