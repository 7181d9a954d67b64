/*
 * Reads a small regular file whole through one descriptor, writes a byte string whole to a
 * descriptor, and builds failure text from an errno value.
 */
#include "SmallFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorel {

std::optional<std::string> readSmallFile(int folder, const std::filesystem::path& path,
                                         std::uintmax_t largest) {
  // O_NOFOLLOW refuses a final symbolic link, and O_NONBLOCK keeps the open of a FIFO from waiting
  // for a writer; the type and size are then checked on this same descriptor.
  int fd = ::openat(folder, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= largest) {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A short read, such as from a file that shrank after fstat, yields nothing rather than
    // partial content.
    if (got == bytes.size()) content = std::move(bytes);
  }
  ::close(fd);
  return content;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Without this, a zero-byte write would return false with a stale errno.
    if (n == 0) errno = ENOSPC;  // a write of 0 bytes to a file means it is full
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string because(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace vorel
