#include "Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "ChildProcess.h"
#include "FileBeside.h"
#include "SmallFiles.h"

namespace vorel::client {
namespace {

std::atomic<bool> standardOutputBroke{false};

std::string cannotWrite(const std::string& shown, int error) {
  return "cannot write " + shown + ": " + std::strerror(error);
}

// The file a path ends at: a link is followed, so that writing replaces what it points to and
// not the link itself.
std::filesystem::path resolved(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  auto target = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::path(path) : target;
}

}  // namespace

bool print(std::string_view text) {
  static Output standardOutput;
  if (standardOutput.failed()) return false;
  if (standardOutput.write(text)) return true;
  warn(standardOutput.error());
  return false;
}

void note(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void warn(std::string_view text) {
  std::fprintf(stderr, "vorel-speech-client: %.*s\n", static_cast<int>(text.size()), text.data());
}

bool standardOutputFailed() {
  return standardOutputBroke;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  // "-" is standard input: a file redirected into it is that file.
  auto status = [](const std::string& path, struct stat& info) {
    return path == "-" ? ::fstat(STDIN_FILENO, &info) == 0 : ::stat(path.c_str(), &info) == 0;
  };
  return status(a, first) && status(b, second) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

Output::Output(std::string shown, std::string destination, int fd, std::optional<FileBeside> beside)
    : shown_(std::move(shown)),
      destination_(std::move(destination)),
      fd_(fd),
      beside_(std::move(beside)) {}

Output::Output(Output&& other) noexcept
    : shown_(std::move(other.shown_)),
      destination_(std::move(other.destination_)),
      fd_(std::exchange(other.fd_, -1)),
      beside_(std::exchange(other.beside_, std::nullopt)),
      committed_(std::exchange(other.committed_, true)),
      error_(std::move(other.error_)) {}

Output::~Output() {
  if (!committed_) discard();
}

std::expected<Output, std::string> Output::file(const std::string& path,
                                                const std::vector<std::string>& inputs) {
  for (const auto& input : inputs) {
    if (sameFile(path, input)) {
      return std::unexpected("cannot write " + path + ": it is the audio being transcribed");
    }
  }
  std::filesystem::path destination = resolved(path);
  struct stat info {};
  if (::stat(destination.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::unexpected("cannot write " + path + ": it is a folder");
    if (!S_ISREG(info.st_mode)) {
      // A device or FIFO (/dev/null, a pipe to another program): written as it comes.
      int fd = ::open(destination.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(cannotWrite(path, errno));
      return Output(path, destination.string(), fd, std::nullopt);
    }
  }
  // A file beside the destination, unnamed where it can be, put in its place only once it is
  // whole; a killed client leaves nothing behind.
  auto beside = FileBeside::open(AT_FDCWD, destination, 0666);
  if (!beside) return std::unexpected(cannotWrite(path, beside.error()));
  // A file written over keeps its permissions.
  if (S_ISREG(info.st_mode) && ::fchmod(beside->fd(), info.st_mode & 07777) != 0) {
    return std::unexpected(cannotWrite(path, errno));
  }
  int fd = beside->fd();
  return Output(path, destination.string(), fd, std::move(*beside));
}

bool Output::failWith(int error) {
  if (fd_ < 0 && destination_.empty()) standardOutputBroke = true;
  if (error_.empty()) error_ = cannotWrite(shown_, error);
  return false;
}

bool Output::write(std::string_view text) {
  if (failed()) return false;
  if (fd_ < 0) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      return failWith(errno);
    }
    return true;
  }
  if (!writeAll(fd_, text)) return failWith(errno);
  return true;
}

bool Output::commit() {
  if (failed()) return false;
  committed_ = true;
  if (fd_ < 0) return std::fflush(stdout) == 0 || failWith(errno);
  int fd = std::exchange(fd_, -1);
  if (!beside_) return ::close(fd) == 0 || failWith(errno);
  auto put = beside_->replace(destination_);
  beside_.reset();
  return put || failWith(put.error());
}

void Output::discard() {
  if (!beside_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  beside_.reset();  // an unnamed file goes with its descriptor, a named one is removed
}

}  // namespace vorel::client
