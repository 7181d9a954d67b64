/*
 * Keeps each widget kind's last dragged position as a one-line text file "x y\n" named after the
 * kind. The file lives in $XDG_STATE_HOME/vorel-widgets, or in ~/.local/state/vorel-widgets. A
 * read rejects anything that is not a regular file, is empty or over 64 bytes, does not hold
 * exactly two integers, or lies beyond 100000 either way. Writes replace the file whole through
 * replaceFile.
 */
#include "PositionFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "FileBeside.h"

namespace widgethost {
namespace {

constexpr std::size_t largestFile = 64;  // "-100000 -100000\n" and room to spare

std::filesystem::path positionFile(const std::string& kind, const std::filesystem::path& folder) {
  return folder / (kind + ".position");
}

}  // namespace

// HOME counts only when it is absolute; otherwise the password entry's home folder is used, if it
// is absolute.
std::optional<std::filesystem::path> homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home);
  if (passwd* user = getpwuid(getuid()); user && user->pw_dir && user->pw_dir[0] == '/') {
    return std::filesystem::path(user->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> stateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, and the home folder's path is used instead.
  if (state && state[0] == '/') return std::filesystem::path(state) / "vorel-widgets";
  auto home = homeFolder();
  if (!home) return std::nullopt;
  return *home / ".local" / "state" / "vorel-widgets";
}

std::expected<void, std::string> writeWhole(const std::filesystem::path& file,
                                            const std::string& content) {
  auto failed = [&](int error) {
    return std::unexpected("cannot write " + file.string() + ": " + std::strerror(error));
  };
  std::error_code error;
  // A failure to create the folder is not reported here; it shows up as replaceFile's error.
  std::filesystem::create_directories(file.parent_path(), error);
  if (auto written = vorel::replaceFile(AT_FDCWD, file, content); !written) {
    return failed(written.error());
  }
  return {};
}

std::optional<Position> rememberedPosition(const std::string& kind) {
  auto folder = stateFolder();
  if (!folder) return std::nullopt;
  // Never waits (a FIFO), never follows a link (to /dev/zero, or anywhere else).
  int fd = ::open(positionFile(kind, *folder).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // One byte larger than largestFile, so a file of 65 bytes or more reads 65 in a single read and
  // is rejected below.
  char bytes[largestFile + 1];
  ssize_t got = -1;
  // For a file that is not regular, `got` stays -1 and the read is rejected.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    do {
      got = ::read(fd, bytes, sizeof bytes);
    } while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  // An empty file reads 0 bytes and is rejected.
  if (got <= 0 || static_cast<std::size_t>(got) > largestFile) return std::nullopt;
  std::istringstream words(std::string(bytes, static_cast<std::size_t>(got)));
  Position where;
  std::string rest;
  // Exactly two integers: "10" fails the first test, and "10 20 30" fails the second.
  if (!(words >> where.x >> where.y) || (words >> rest)) return std::nullopt;
  // No screen is this large: a damaged file, not a place.
  if (std::abs(where.x) > 100000 || std::abs(where.y) > 100000) return std::nullopt;
  return where;
}

bool rememberPosition(const std::string& kind, Position where) {
  auto folder = stateFolder();
  // False when there is no state folder or the write fails.
  return folder && writeWhole(positionFile(kind, *folder),
                              std::to_string(where.x) + ' ' + std::to_string(where.y) + '\n');
}

bool forgetPosition(const std::string& kind) {
  auto folder = stateFolder();
  if (!folder) return true;
  // A missing folder or a missing file counts as already forgotten.
  return ::unlink(positionFile(kind, *folder).c_str()) == 0 || errno == ENOENT;
}

}  // namespace widgethost
