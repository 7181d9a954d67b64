/*
 * Writes a file out of sight in its destination's folder, then renames or hard-links it into place
 * in one step. open prefers an unnamed O_TMPFILE, which finish links in through /proc under a
 * hidden name; otherwise it creates a hidden name with O_EXCL at once. The destructor unlinks any
 * hidden name left.
 */
#include "FileBeside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "SmallFiles.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

fs::path inFolder(const fs::path& dir, const fs::path& name) {
  return dir.empty() ? name : dir / name;
}

// A hidden name of its own beside `destination`: made with O_EXCL, so never another's.
std::expected<std::pair<int, std::string>, int> createHidden(int folder, const fs::path& dir,
                                                             const fs::path& destination,
                                                             mode_t mode) {
  std::random_device random;
  // A random suffix that already exists is retried, up to 100 times, then EEXIST; any other error
  // stops at once.
  for (int tries = 0; tries < 100; ++tries) {
    std::string name =
        "." + destination.filename().string() + ".partial-" + std::to_string(random());
    int fd = ::openat(folder, inFolder(dir, name).c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<FileBeside, int> FileBeside::open(int folder, const fs::path& destination,
                                                mode_t mode) {
  fs::path dir = destination.parent_path();
  int fd =
      ::openat(folder, dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    // An unnamed file is made with the umask applied, as a named one is.
    return FileBeside(folder, dir, fd, "");
  }
  // EOPNOTSUPP and EISDIR are how open reports no O_TMPFILE support; only then is a hidden name
  // tried, and other errors are returned.
  if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(errno);
  auto hidden = createHidden(folder, dir, destination, mode);
  if (!hidden) return std::unexpected(hidden.error());
  return FileBeside(folder, dir, hidden->first, hidden->second);
}

FileBeside::FileBeside(FileBeside&& other) noexcept
    : folder_(other.folder_),
      dir_(std::move(other.dir_)),
      fd_(std::exchange(other.fd_, -1)),
      scratch_(std::exchange(other.scratch_, {})) {}

FileBeside::~FileBeside() {
  if (fd_ >= 0) ::close(fd_);
  if (!scratch_.empty()) ::unlinkat(folder_, inFolder(dir_, scratch_).c_str(), 0);
}

std::expected<void, int> FileBeside::finish() {
  // A second call succeeds if the first left a hidden name, else EBADF.
  if (fd_ < 0) return scratch_.empty() ? std::unexpected(EBADF) : std::expected<void, int>{};
  int fd = std::exchange(fd_, -1);
  // A failed fsync skips the naming, but the descriptor is still closed; the first error is the
  // one returned.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (scratch_.empty() && error == 0) {
    // Named beside the destination first, through the descriptor's link in /proc.
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      // AT_SYMLINK_FOLLOW on the /proc link links the open unnamed file itself; a name already
      // taken is retried.
      std::string name = ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(random());
      if (::linkat(AT_FDCWD, proc.c_str(), folder_, inFolder(dir_, name).c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        scratch_ = name;
        break;
      }
      if (errno != EEXIST) break;
    }
    if (scratch_.empty()) error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected(error);
  return {};
}

void FileBeside::syncFolder() const {
  int dir =
      ::openat(folder_, dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

std::expected<void, int> FileBeside::replace(const fs::path& name) {
  if (auto finished = finish(); !finished) return finished;
  // A rename within one folder is atomic: readers see the old file or the new one.
  if (::renameat(folder_, inFolder(dir_, scratch_).c_str(), folder_,
                 inFolder(dir_, name.filename()).c_str()) != 0) {
    return std::unexpected(errno);
  }
  // The hidden name no longer exists, so the destructor must not unlink it.
  scratch_.clear();
  syncFolder();
  return {};
}

std::expected<void, int> FileBeside::add(const fs::path& name) {
  if (auto finished = finish(); !finished) return finished;
  // linkat fails with EEXIST where `name` exists; the hidden name stays and the destructor removes
  // it.
  if (::linkat(folder_, inFolder(dir_, scratch_).c_str(), folder_,
               inFolder(dir_, name.filename()).c_str(), 0) != 0) {
    return std::unexpected(errno);
  }
  syncFolder();
  return {};
}

std::expected<void, int> placeFolder(const fs::path& from, const fs::path& to, bool exchange) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int first = errno;
    // Only a target in the way can be swapped; other rename errors are returned as they are.
    bool inTheWay = first == EEXIST || first == ENOTEMPTY;
    if (!exchange || !inTheWay) return std::unexpected(first);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
      return std::unexpected(errno);
    }
  }
  fs::path parent = to.parent_path();
  // The parent folder is synced so the new entry survives a crash; failing to open it is ignored.
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<void, int> replaceFile(int folder, const fs::path& name, std::string_view bytes,
                                     mode_t mode) {
  auto file = FileBeside::open(folder, name, mode);
  if (!file) return std::unexpected(file.error());
  // Cleared so that a write failing without setting errno is reported as EIO.
  errno = 0;
  if (!writeAll(file->fd(), bytes)) return std::unexpected(errno ? errno : EIO);
  return file->replace(name);
}

}  // namespace vorel
