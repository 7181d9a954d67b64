/*
 * Keeps the writer's texts in one folder, opened by a descriptor that refuses links at both of its
 * two levels; every later call works relative to that descriptor. keep writes a text whole to a
 * scratch file. It then either replaces the copy learnt from the same source, or leaves or
 * replaces the text under the first name, or links the text in under the first free "-N" name. The
 * ".sources" JSON note maps each kept name to the path it was learnt from and the SHA-256 of what
 * was kept; sources reads it, noteSources rewrites it whole, and remove drops the entry of a text
 * it unlinks.
 */
#include "TextFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <utility>

#include "ChildProcess.h"
#include "FileBeside.h"
#include "PersonalText.h"
#include "Sha256.h"
#include "SmallFiles.h"

namespace vorel::linuxplatform {
namespace {

namespace fs = std::filesystem;

// How many names beside a taken one are tried before giving up.
constexpr int mostNamesTried = 1000;
// Where the texts learnt from files came from, and its largest size.
constexpr const char* sourcesName = ".sources";
// This is the limit passed to readSmallFile when the note is read.
constexpr std::uintmax_t largestSources = 1 << 20;

// Opens (and with `create` makes) one level of the folder below `parent`, never through a link.
std::expected<int, std::string> openLevel(int parent, const fs::path& shown, bool create) {
  std::string name = shown.filename().string();
  // EEXIST is no failure, because the level may be there already; whether it is a folder is
  // settled by the open below.
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(because("cannot make " + shown.string(), errno));
  }
  // With O_NOFOLLOW, a link at this level makes the open fail, so it is never followed.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  // errno is saved before fstatat can overwrite it. The stat only picks a clearer reason; if the
  // stat fails, the open's own error is given.
  int error = errno;
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return std::unexpected(shown.string() + " is a link, not a folder");
    if (!S_ISDIR(info.st_mode)) return std::unexpected(shown.string() + " is not a folder");
  }
  return std::unexpected(because("cannot open " + shown.string(), error));
}

bool exists(int folder, const std::string& name) {
  struct stat info {};
  // Any error other than ENOENT counts as taken, so a name that cannot be checked is not written
  // to.
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// "<stem>-N.txt" for the Nth name of `name` (the first is the name itself).
std::string nthName(const std::string& name, int n) {
  if (n == 1) return name;
  // The four bytes of ".txt" are cut and "-N" is added: ("journal.txt", 2) gives "journal-2.txt".
  // The name must end in .txt.
  return name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".txt";
}

}  // namespace

std::string textNameFor(std::string_view fileName) {
  // Only the last path component is kept. Its leading dots are stripped so that the text is not
  // hidden from names().
  std::string name(fs::path(fileName).filename().string());
  while (name.starts_with(".")) name.erase(0, 1);
  if (name.ends_with(".txt")) name.resize(name.size() - 4);
  // A name such as ".txt" or "..." leaves nothing, and becomes "text.txt".
  if (name.empty()) name = "text";
  // Room is kept for ".txt", so a stem is at most 196 bytes. A cut that lands on a continuation
  // byte (10xxxxxx) backs up to that character's lead byte.
  std::size_t longest = longestTextName - 4;
  if (name.size() > longest) {
    std::size_t cut = longest;
    // Never inside a UTF-8 character: back to the start of the one at the cut.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
    name.resize(cut);
  }
  return name + ".txt";
}

std::expected<TextFolder, std::string> TextFolder::open(const fs::path& folder, bool create) {
  // folder is <...>/personal/<locale>. Its grandparent is opened by path and may be reached
  // through links; only the two levels below it are opened without following links.
  fs::path personal = folder.parent_path();
  std::error_code error;
  // An error here is ignored: the open below reports a grandparent that is missing.
  if (create) fs::create_directories(personal.parent_path(), error);
  int top = ::open(personal.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0)
    return std::unexpected(because("cannot open " + personal.parent_path().string(), errno));
  auto middle = openLevel(top, personal, create);
  ::close(top);
  if (!middle) return std::unexpected(middle.error());
  auto last = openLevel(*middle, folder, create);
  // Run only when both levels opened. This also makes folders that already existed 0700; fchmod's
  // result is not checked.
  if (create && last) {
    ::fchmod(*middle, 0700);
    ::fchmod(*last, 0700);
  }
  ::close(*middle);
  if (!last) return std::unexpected(last.error());
  return TextFolder(*last, folder);
}

TextFolder::TextFolder(TextFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TextFolder& TextFolder::operator=(TextFolder&& other) noexcept {
  if (this != &other) {
    // The descriptor held before the move is closed, so it is not leaked; the self-move check
    // keeps it from being closed while still in use.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

TextFolder::~TextFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> TextFolder::names() const {
  std::vector<std::string> names;
  // A second descriptor on "." is used because closedir closes the descriptor fdopendir was given;
  // fd_ stays open for the other calls.
  int listed = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  if (DIR* listing = ::fdopendir(listed)) {
    while (dirent* entry = ::readdir(listing)) {
      std::string_view name(entry->d_name);
      // Hidden names are left out, which keeps ".sources" out of the texts, and so is a bare
      // ".txt".
      if (name.size() > 4 && name.ends_with(".txt") && name.front() != '.') {
        names.emplace_back(name);
      }
    }
    ::closedir(listing);
  } else {
    ::close(listed);
  }
  // Sorting gives one fixed order, which readPersonalText relies on, since it hashes the names in
  // this order.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, TextFolder::Source> TextFolder::sources() const {
  std::map<std::string, Source> found;
  auto text = readSmallFile(fd_, sourcesName, largestSources);
  if (!text) return found;
  // With exceptions off, malformed JSON parses to a discarded value, which is not an object, so a
  // damaged note reads as no sources.
  auto noted = nlohmann::json::parse(*text, nullptr, false);
  if (!noted.is_object()) return found;
  for (const auto& [name, source] : noted.items()) {
    if (source.is_object() && source["path"].is_string() && source["sha256"].is_string()) {
      found[name] = {source["path"].get<std::string>(), source["sha256"].get<std::string>()};
    }
  }
  return found;
}

std::expected<void, std::string> TextFolder::noteSources(std::map<std::string, Source> sources) {
  nlohmann::json noted = nlohmann::json::object();
  for (const auto& [name, source] : sources) {
    // Only names that still exist, or cannot be checked, are written, so the entries of removed
    // texts fall away whenever the note is rewritten.
    if (exists(fd_, name)) noted[name] = {{"path", source.path}, {"sha256", source.sha256}};
  }
  auto written =
      replaceFile(fd_, sourcesName,
                  noted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (!written)
    return std::unexpected(because("cannot write in " + path_.string(), written.error()));
  return {};
}

std::optional<TextFolder::KeptFrom> TextFolder::keptFrom(const std::string& source) const {
  for (const auto& [name, noted] : sources()) {
    if (noted.path != source) continue;
    // Only while it is what was learnt: a text put in its place since is another one.
    auto kept = readSmallFile(fd_, name, largestText);
    // A text changed or put in that place since has another digest and is passed over, so it is
    // never replaced as relearnt.
    if (kept && sha256Hex(*kept) == noted.sha256) return KeptFrom{name, noted.sha256};
  }
  return std::nullopt;
}

std::expected<TextFolder::KeptText, std::string> TextFolder::keep(const std::string& name,
                                                                  std::string_view text,
                                                                  const std::string& source) {
  // Written whole beside the texts first, then put in place under the name chosen.
  auto scratch = FileBeside::open(fd_, name);
  if (!scratch)
    return std::unexpected(because("cannot write in " + path_.string(), scratch.error()));
  // errno is cleared so that a writeAll failure that sets none is reported as EIO.
  errno = 0;
  if (!writeAll(scratch->fd(), text)) {
    return std::unexpected(because("cannot write in " + path_.string(), errno ? errno : EIO));
  }
  const std::string digest = source.empty() ? "" : sha256Hex(text);
  // The source is noted only after the text is in place, so when noting fails the text stays kept
  // and the error is still returned.
  auto done = [&](KeptText kept) -> std::expected<KeptText, std::string> {
    if (!source.empty()) {
      auto noted = sources();
      noted[kept.name] = {source, digest};
      if (auto written = noteSources(std::move(noted)); !written) {
        return std::unexpected(written.error());
      }
    }
    return kept;
  };
  auto cannotKeep = [&](const std::string& candidate, int error) {
    return std::unexpected(because("cannot keep " + candidate + " in " + path_.string(), error));
  };
  // Only with a source: a kept copy still matching its noted digest is this file learnt again.
  if (auto own = source.empty() ? std::nullopt : keptFrom(source)) {
    // The same file learnt again: its copy is replaced, whatever changed in it.
    if (own->sha256 == digest) return done({own->name, Kept::unchanged});
    if (auto put = scratch->replace(own->name); !put) return cannotKeep(own->name, put.error());
    return done({own->name, Kept::relearnt});
  }
  // n is not advanced on EEXIST, so the same name is looked at again. It now exists, so it falls
  // through to the comparisons below.
  for (int n = 1; n <= mostNamesTried;) {
    std::string candidate = nthName(name, n);
    if (!exists(fd_, candidate)) {
      // A hard link never replaces: should another writer take the name first, the next is
      // looked at.
      auto put = scratch->add(candidate);
      if (put) return done({candidate, Kept::added});
      if (put.error() == EEXIST) continue;
      return cannotKeep(candidate, put.error());
    }
    // Only the first name may be replaced, and only by a text that holds it: kept "a b", new "a b
    // c" gives replaced. Names beside it are matched only when they are equal.
    if (n == 1) {
      if (auto before = readSmallFile(fd_, candidate, largestText)) {
        if (*before == text) return done({candidate, Kept::unchanged});
        if (text.find(*before) != std::string_view::npos) {
          if (auto put = scratch->replace(candidate); !put)
            return cannotKeep(candidate, put.error());
          return done({candidate, Kept::replaced});
        }
      }
    } else if (auto other = readSmallFile(fd_, candidate, largestText); other && *other == text) {
      return done({candidate, Kept::unchanged});
    }
    ++n;
  }
  // This is reached after all 1000 names are taken by other texts.
  return std::unexpected("cannot keep " + name + " in " + path_.string() +
                         ": every name beside it is taken");
}

std::expected<void, std::string> TextFolder::remove(const std::string& name) {
  // A text that is already gone is no failure. The note is rewritten only when it had an entry for
  // that name.
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(because("cannot remove " + (path_ / name).string(), errno));
  }
  auto noted = sources();
  if (noted.erase(name) > 0) return noteSources(std::move(noted));
  return {};
}

}  // namespace vorel::linuxplatform
