/*
 * Creates a uniquely named scratch folder and holds an exclusive flock on it for as long as the
 * object lives. The destructor removes the folder and then releases the lock. scratchHeld lets
 * another process tell a folder still in use from one whose owner is gone, since the kernel drops
 * the flock when its holder dies.
 */
#include "LockedScratch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vorel::linuxplatform {

std::expected<LockedScratch, int> LockedScratch::make(const std::filesystem::path& folder,
                                                      const std::string& prefix) {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700.
  std::string pattern = (folder / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(errno);
  int lock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  return LockedScratch(pattern, lock);
}

LockedScratch::LockedScratch(LockedScratch&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {
  // Emptying the source's path stops its destructor from removing the folder that now belongs to
  // this object.
  other.path_.clear();
}

LockedScratch::~LockedScratch() {
  if (!path_.empty()) {
    std::error_code ignored;
    // Removal comes before the lock is released, so the folder is never seen unlocked while it
    // still exists.
    std::filesystem::remove_all(path_, ignored);
  }
  if (lock_ >= 0) ::close(lock_);
}

bool scratchHeld(const std::filesystem::path& scratch) {
  int fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The non-blocking attempt fails with EWOULDBLOCK only while some other open descriptor holds
  // the lock; when it succeeds instead, closing the descriptor releases it again.
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

}  // namespace vorel::linuxplatform
