#include "PersonalBuilds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "CheckedSummary.h"
#include "FileBeside.h"
#include "JsonReader.h"
#include "LockedScratch.h"
#include "SmallFiles.h"

namespace vorel::linuxplatform {
namespace {

namespace fs = std::filesystem;

// A build that failed for a passing reason is tried again by requests after this (by `learn` at
// once).
constexpr auto retryAfter = std::chrono::minutes(10);
// A scratch folder nobody holds is swept once it is this old (a builder takes its lock at once,
// but not in the same step as making the folder).
constexpr auto scratchGrace = std::chrono::minutes(1);
// The largest summary read: it lists the new words of at most 20 MB of text.
constexpr std::uintmax_t largestSummary = 64 << 20;

const std::array<const char*, 2> builtFiles = {"dictionary.dict", "personal.lm"};

// Removes the scratch folders that no builder holds (those of builders killed).
void sweepScratch(const fs::path& builds) {
  std::error_code error;
  auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(builds, error)) {
    if (!entry.path().filename().string().starts_with(".build-") || scratchHeld(entry.path()))
      continue;
    auto changed = fs::last_write_time(entry.path(), error);
    if (!error && now - changed > scratchGrace) fs::remove_all(entry.path(), error);
  }
}

// Makes a folder of the store's (and the one above it) the user's alone, without following a
// link.
void makePrivate(const fs::path& folder) {
  for (const auto& path : {folder.parent_path(), folder}) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      ::fchmod(fd, 0700);
      ::close(fd);
    }
  }
}

}  // namespace

std::optional<std::vector<std::string>> checkedBuild(const fs::path& folder) {
  auto summary = readSummary(AT_FDCWD, folder / "summary.json", largestSummary);
  if (!summary) return std::nullopt;
  JsonReader reader(*summary);
  const auto& newWords = reader.array("newWords");
  const auto& built = reader.object("built");
  if (reader.failed()) return std::nullopt;
  for (const char* name : builtFiles) {
    auto record = FileRecord::from(built.value(name, nlohmann::json()));
    if (!record || !record->matchesFile(AT_FDCWD, folder / name)) return std::nullopt;
  }
  std::vector<std::string> words;
  for (const auto& word : newWords) {
    if (word.is_string()) words.push_back(word.get<std::string>());
  }
  return words;
}

bool isBuildName(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('.') == std::string::npos;
}

std::string scratchPrefix(const std::string& print) {
  return ".build-" + print.substr(0, 16) + "-";
}

bool buildUnderWay(const fs::path& builds, const std::string& print) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(builds, error)) {
    if (entry.path().filename().string().starts_with(scratchPrefix(print)) &&
        scratchHeld(entry.path())) {
      return true;
    }
  }
  return false;
}

void removeOthers(const fs::path& builds, const std::string& keep) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(builds, error)) {
    std::string name = entry.path().filename().string();
    if (name != keep && !name.starts_with(".build-")) fs::remove_all(entry.path(), error);
  }
}

std::optional<std::string> readMark(const fs::path& mark) {
  struct stat info {};
  if (::lstat(mark.c_str(), &info) != 0) return std::nullopt;
  std::string reason = readSmallFile(AT_FDCWD, mark, largestBuildReason).value_or("");
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return reason.empty() ? "no reason was given" : reason;
}

bool recent(const fs::path& mark) {
  std::error_code error;
  auto changed = fs::last_write_time(mark, error);
  return !error && fs::file_time_type::clock::now() - changed < retryAfter;
}

void writeMark(const fs::path& mark, const std::string& reason) {
  (void)replaceFile(AT_FDCWD, mark, reason + "\n");
}

void prepareBuilds(const fs::path& builds) {
  std::error_code error;
  fs::create_directories(builds, error);
  makePrivate(builds);
  sweepScratch(builds);
}

}  // namespace vorel::linuxplatform
