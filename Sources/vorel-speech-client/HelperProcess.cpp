/*
 * Runs the speech helper as a child process in its own process group and talks to it over its
 * standard input and output. send writes request bytes to its input, closeInput ends that input,
 * readLine splits its output into lines, and wait reaps it for its exit status. readLine keeps the
 * bytes after the last line break in buffer_ between calls, so lines come back one at a time
 * however the reads split them.
 */
#include "HelperProcess.h"

#include <unistd.h>

#include <cerrno>

#include "SmallFiles.h"

namespace vorel::client {

std::expected<HelperProcess, std::string> HelperProcess::start(const std::string& path) {
  ChildOptions options;
  options.ownProcessGroup = true;
  auto child = ChildProcess::start(path, options);
  if (!child)
    return std::unexpected("cannot start the speech helper " + path + ": " + child.error());
  return HelperProcess(std::move(*child));
}

bool HelperProcess::send(std::string_view bytes) {
  return child_.input() >= 0 && writeAll(child_.input(), bytes);
}

void HelperProcess::closeInput() {
  child_.closeInput();
}

std::optional<std::string> HelperProcess::readLine() {
  for (;;) {
    auto feed = buffer_.find('\n');
    if (feed != std::string::npos) {
      std::string line = buffer_.substr(0, feed);
      buffer_.erase(0, feed + 1);
      return line;
    }
    char chunk[65536];
    ssize_t n = read(child_.output(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of output or a read error ends the lines; bytes after the last '\n' are not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

int HelperProcess::wait() {
  return child_.wait().status();
}

}  // namespace vorel::client
