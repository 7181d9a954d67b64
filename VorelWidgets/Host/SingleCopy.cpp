/*
 * Gives each widget kind on each display a single copy through an exclusive flock on a lock file.
 * The holder writes "pid slot\n" into the file with standIn, first with slot -1 and then with its
 * corner slot. Other processes read that text through holderOf, which first probes with a shared
 * lock to learn whether anyone holds the file. take() returns the holder's pid so the caller can
 * signal it. takenSlots() gathers the corner slots that other kinds stand in.
 */
#include "SingleCopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>

#include "PositionFile.h"

namespace widgethost {
namespace {

namespace fs = std::filesystem;

// The session's runtime folder when it is absolute, else the state folder.
std::optional<fs::path> lockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return fs::path(runtime) / "vorel-widgets";
  return stateFolder();
}

// The lock of a widget on a display; the display's name is kept to letters, digits and dots.
std::optional<fs::path> lockFile(const std::string& kind, const std::string& display) {
  auto folder = lockFolder();
  if (!folder) return std::nullopt;
  std::string name = kind + "-";
  // Example: display ":0" becomes "_0", so the lock is named KIND-_0.lock.
  for (char ch : display) {
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                 ch == '.';
    name += plain ? ch : '_';
  }
  return *folder / (name + ".lock");
}

// Its defaults, pid 0 and slot -1, stand for a holder that cannot be read.
struct Holder {
  pid_t pid = 0;
  int slot = -1;
};

// Who holds the lock open at `fd`, or nothing when nobody does.
std::optional<Holder> holderOf(int fd) {
  // When a shared lock can be had, nobody holds the exclusive one; the shared lock is released at
  // once.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return std::nullopt;
  }
  // Any error other than the lock being held is treated as having no holder.
  if (errno != EWOULDBLOCK) return std::nullopt;
  std::array<char, 64> text{};
  ssize_t n = ::pread(fd, text.data(), text.size() - 1, 0);
  Holder holder;
  if (n > 0) {
    std::istringstream fields(std::string(text.data(), static_cast<std::size_t>(n)));
    // Unreadable, incomplete or non-positive content falls back to the defaults, as does an empty
    // file read between standIn's truncate and its write.
    if (!(fields >> holder.pid >> holder.slot) || holder.pid <= 0) holder = {};
  }
  return holder;
}

}  // namespace

std::expected<PlacedCopy, pid_t> PlacedCopy::take(const std::string& kind,
                                                  const std::string& display) {
  auto file = lockFile(kind, display);
  if (!file) return std::unexpected(-1);
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  // Created with mode 0600 if missing; O_NOFOLLOW refuses a symbolic link at the lock's path.
  int fd = ::open(file->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(-1);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(-1);
  }
  // Non-blocking, so a held lock fails at once. The result is the holder's pid, or 0 when the
  // holder is unknown.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    auto holder = holderOf(fd);
    ::close(fd);
    return std::unexpected(holder ? holder->pid : 0);
  }
  PlacedCopy copy(fd, file->string());
  // The pid is written at once with slot -1, so a second place can signal this copy before its
  // slot is chosen.
  copy.standIn(-1);
  return copy;
}

// The moved-from object keeps fd -1, so only one destructor closes the descriptor.
PlacedCopy::PlacedCopy(PlacedCopy&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

void PlacedCopy::forget() {
  // Does nothing for a moved-from object. The lock stays held until the destructor closes the
  // descriptor.
  if (fd_ < 0 || path_.empty()) return;
  ::unlink(path_.c_str());
  ::rmdir(fs::path(path_).parent_path().c_str());  // only when empty
}

PlacedCopy::~PlacedCopy() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

void PlacedCopy::standIn(int slot) {
  std::string text = std::to_string(::getpid()) + " " + std::to_string(slot) + "\n";
  // The file is truncated before the write, so shorter text leaves no old bytes behind; a failed
  // write is ignored.
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] auto written = ::pwrite(fd_, text.data(), text.size(), 0);
  }
}

std::set<int> takenSlots(const std::vector<std::string>& kinds, const std::string& display) {
  std::set<int> taken;
  for (const auto& kind : kinds) {
    auto file = lockFile(kind, display);
    if (!file) continue;
    // Opened read-only, without creating, so a kind that was never placed is skipped.
    int fd = ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      // A slot of -1, from a widget dragged away, takes no corner.
      if (auto holder = holderOf(fd); holder && holder->slot >= 0) taken.insert(holder->slot);
    }
    ::close(fd);
  }
  return taken;
}

}  // namespace widgethost
