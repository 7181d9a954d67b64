/*
 * Resolves where models, catalogs and per-user folders lie, and answers which locales are
 * installed or offered. defaultLocations builds the system model root, the user store under the
 * data home and the catalogs, putting the user's catalog before the system's. Every other member
 * reads only locations_. Catalog text goes through readCatalog and is then parsed leniently by
 * readEntries for catalog(), and strictly in catalogProblems to say why a file is skipped. A
 * folder counts as a model only when findModel finds its parts, and every user-store path is
 * derived from userStore and comes back empty when it is empty.
 */
#include "ModelStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Locales.h"

namespace vorel::linuxplatform {
namespace {

// The user's data folder, or nothing when the user has no home.
std::optional<std::filesystem::path> dataHome() {
  // Only an absolute value counts: a relative XDG_DATA_HOME or HOME is passed over rather than
  // resolved against the working folder.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable && *variable == '/') {
    home = variable;
  } else {
    // The buffer holds the strings getpwuid_r fills in; a failed or missing lookup leaves home
    // empty, and the user then has no store.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return std::nullopt;
  // For example HOME=/home/u gives /home/u/.local/share.
  return std::filesystem::path(home) / ".local" / "share";
}

// A catalog's text: only a regular file of sane size is read (a FIFO would block, a folder or
// a device is no catalog).
std::optional<std::string> readCatalog(const std::filesystem::path& file) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat check below then
  // refuses anything that is not a regular file.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= ModelStore::largestCatalog) {
    // One byte more than the stated size is asked for, so a file that grew since fstat fills the
    // buffer and stops the loop. For example, a stated 10 bytes gives an 11-byte buffer, and
    // reading ends at end of file at 10 or at a full 11. What was read is still refused if it is
    // past largestCatalog.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A read interrupted by a signal is retried; an error or end of file ends the loop with what
      // was read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == bytes.size()) break;
    }
    if (got <= ModelStore::largestCatalog) text = bytes.substr(0, got);
  }
  ::close(fd);
  return text;
}

// The first place a locale is added is kept, so the order in which callers append decides the
// order of the list.
void appendUnique(std::vector<std::string>& list, const std::string& locale) {
  if (std::find(list.begin(), list.end(), locale) == list.end()) list.push_back(locale);
}

// Adds the entries of one catalog's text; entries that are not whole are left out.
void readEntries(const std::string& text, std::vector<CatalogEntry>& entries) {
  // Without exceptions, bad JSON yields a discarded value, which is not an object, so that text
  // adds no entries.
  auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object() || !document.contains("models") || !document["models"].is_array()) {
    return;
  }
  for (const auto& item : document["models"]) {
    if (!item.is_object() || !item.contains("locale") || !item["locale"].is_string() ||
        !item.contains("url") || !item["url"].is_string()) {
      continue;
    }
    // An entry whose locale has no canonical form is dropped; the others are stored under the
    // canonical spelling.
    auto locale = canonicalLocale(item["locale"].get<std::string>());
    if (!locale) continue;
    CatalogEntry entry{*locale, item["url"].get<std::string>(), std::nullopt, std::nullopt};
    if (item.contains("sha256") && item["sha256"].is_string()) {
      std::string hex = item["sha256"].get<std::string>();
      // Lower-casing lets a digest written in upper-case hex compare equal to one computed in
      // lower case.
      std::transform(hex.begin(), hex.end(), hex.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      entry.sha256 = hex;
    }
    // A negative, fractional or string size is ignored, leaving the entry without a size rather
    // than dropping it.
    if (item.contains("size") && item["size"].is_number_unsigned()) {
      entry.size = item["size"].get<std::uint64_t>();
    }
    entries.push_back(std::move(entry));
  }
}

}  // namespace

ModelStore::Locations ModelStore::defaultLocations() {
  // Only the user store and the user's catalog depend on the data home; without one, userStore
  // stays empty and the system catalog is the only one read.
  Locations locations{{"/usr/share/pocketsphinx/model"}, {}, {}};
  if (auto data = dataHome()) {
    locations.userStore = *data / "vorel-speech" / "models";
    locations.catalogs.push_back(*data / "vorel-speech" / "catalog.json");
  }
  locations.catalogs.push_back("/usr/share/vorel-speech/catalog.json");
  return locations;
}

std::vector<std::pair<std::string, std::filesystem::path>> ModelStore::systemModels() const {
  std::vector<std::pair<std::string, std::filesystem::path>> models;
  std::error_code error;
  for (const auto& root : locations_.systemModelRoots) {
    // With the error_code form, a missing or unreadable root gives an empty iteration instead of
    // throwing. A folder is taken when its name has a canonical locale, even if it is not spelt
    // that way, and findModel succeeds on it.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
      auto locale = canonicalLocale(entry.path().filename().string());
      if (locale && findModel(entry.path())) models.emplace_back(*locale, entry.path());
    }
  }
  // Pairs sort by locale, then path, so the result does not depend on the order the directory
  // lists its folders.
  std::sort(models.begin(), models.end());
  return models;
}

// Catalogs are read in the order of locations_ and their entries concatenated; with the default
// locations, catalogEntry therefore finds the user's entry for a locale before the system's.
std::vector<CatalogEntry> ModelStore::catalog() const {
  std::vector<CatalogEntry> entries;
  for (const auto& file : locations_.catalogs) {
    auto text = readCatalog(file);
    if (!text) continue;
    try {
      readEntries(*text, entries);
    } catch (const std::exception&) {
      // A catalog that cannot be read is skipped, like one that is not there.
    }
  }
  return entries;
}
std::vector<std::string> ModelStore::catalogProblems() const {
  std::vector<std::string> problems;
  for (const auto& file : locations_.catalogs) {
    std::error_code error;
    // symlink_status makes an absent file no problem, while a link that points nowhere still
    // exists and is reported as unreadable.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) continue;
    auto text = readCatalog(file);
    if (!text) {
      problems.push_back(file.string() + ": not a readable file of at most " +
                         std::to_string(largestCatalog / (1 << 20)) + " MB");
      continue;
    }
    try {
      // Unlike readEntries this parse throws, so the parser's message with its line and column can
      // be reported.
      auto document = nlohmann::json::parse(*text);
      if (!document.is_object() || !document.contains("models") || !document["models"].is_array()) {
        problems.push_back(file.string() + ": no \"models\" list");
      }
    } catch (const nlohmann::json::exception& failure) {
      // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
      std::string what = failure.what();
      auto bracket = what.find("] ");
      problems.push_back(file.string() + ": " +
                         (bracket == std::string::npos ? what : what.substr(bracket + 2)));
    }
  }
  return problems;
}

std::vector<std::string> ModelStore::offeredLocales() const {
  std::vector<std::string> locales;
  // Order is system models as sorted by systemModels, then user-store folders sorted, then catalog
  // entries in file order; a repeated locale keeps its first place.
  for (const auto& [locale, path] : systemModels()) appendUnique(locales, locale);
  std::error_code error;
  std::vector<std::string> stored;
  for (const auto& entry : std::filesystem::directory_iterator(locations_.userStore, error)) {
    auto locale = canonicalLocale(entry.path().filename().string());
    // A user folder counts only when its name is already canonical, the form userModelFolder
    // builds from a locale.
    if (locale && *locale == entry.path().filename().string() && findModel(entry.path())) {
      stored.push_back(*locale);
    }
  }
  std::sort(stored.begin(), stored.end());
  for (const auto& locale : stored) appendUnique(locales, locale);
  for (const auto& entry : catalog()) appendUnique(locales, entry.locale);
  return locales;
}

std::optional<ModelFiles> ModelStore::installedModel(const std::string& locale) const {
  // Only a locale's own identifier names a folder: never a path the client made up.
  if (canonicalLocale(locale) != locale) return std::nullopt;
  // The user's model of a locale is tried before the system's; an empty store is skipped, since
  // userModelFolder would then be a bare relative name.
  if (!userStore().empty()) {
    if (auto stored = findModel(userModelFolder(locale))) return *stored;
  }
  // System folders may be spelt in a non-canonical form, so they are matched through the canonical
  // locale systemModels pairs them with.
  for (const auto& [systemLocale, path] : systemModels()) {
    if (systemLocale == locale) {
      if (auto model = findModel(path)) return *model;
    }
  }
  return std::nullopt;
}

std::optional<CatalogEntry> ModelStore::catalogEntry(const std::string& locale) const {
  for (auto& entry : catalog()) {
    if (entry.locale == locale) return entry;
  }
  return std::nullopt;
}

bool ModelStore::installing(const std::string& locale) const {
  if (userStore().empty()) return false;
  // Opening read-only never creates the lock file, so a locale without one is reported as not
  // installing.
  int fd = ::open(installLockFile(locale).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused only while another open file holds the exclusive one; a granted
  // shared lock is released by the close below.
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return held;
}

std::filesystem::path ModelStore::userModelFolder(const std::string& locale) const {
  return locations_.userStore / locale;
}

std::filesystem::path ModelStore::installLockFile(const std::string& locale) const {
  return locations_.userStore / ("." + locale + ".lock");
}

std::filesystem::path ModelStore::partialFolderPattern(const std::string& locale) const {
  // The six X's are for mkdtemp to replace; partialFolders matches the same prefix followed by
  // exactly six characters.
  return locations_.userStore / ("." + locale + ".partial-XXXXXX");
}

std::vector<std::filesystem::path> ModelStore::partialFolders(const std::string& locale) const {
  std::vector<std::filesystem::path> found;
  std::string prefix = "." + locale + ".partial-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(locations_.userStore, error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.size() == prefix.size() + 6) found.push_back(entry.path());
  }
  return found;
}

std::filesystem::path ModelStore::proofFolder() const {
  if (locations_.userStore.empty()) return {};
  return locations_.userStore / ".loadable";
}

std::filesystem::path ModelStore::personalTextFolder(const std::string& locale) const {
  if (locations_.userStore.empty()) return {};
  // With the default locations the parent is the vorel-speech folder, so personal text sits beside
  // models/, while the models built from it are kept hidden inside the store.
  return locations_.userStore.parent_path() / "personal" / locale;
}

std::filesystem::path ModelStore::personalModelFolder(const std::string& locale) const {
  if (locations_.userStore.empty()) return {};
  return locations_.userStore / ".personal" / locale;
}

std::filesystem::path ModelStore::voiceFolder(const std::string& locale) const {
  if (locations_.userStore.empty()) return {};
  return locations_.userStore.parent_path() / "voice" / locale;
}

}  // namespace vorel::linuxplatform
