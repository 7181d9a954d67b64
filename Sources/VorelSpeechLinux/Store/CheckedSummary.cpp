/*
 * Records a file as its byte size and SHA-256 hex digest, and checks bytes or an on-disk file
 * against such a record. A record read from JSON is accepted only when both keys are present and
 * of the right type. readSummary loads a size-bounded file and accepts only a JSON object.
 */
#include "CheckedSummary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "JsonReader.h"
#include "Sha256.h"
#include "SmallFiles.h"

namespace vorel::linuxplatform {

FileRecord FileRecord::of(std::string_view bytes) {
  return {bytes.size(), sha256Hex(bytes)};
}

std::optional<FileRecord> FileRecord::from(const nlohmann::json& record) {
  JsonReader reader(record);
  // JsonReader notes a missing or mistyped key instead of throwing, so both keys are read before
  // failed() is checked.
  FileRecord file{reader.unsignedInteger("size"), reader.string("sha256")};
  if (reader.failed()) return std::nullopt;
  return file;
}

nlohmann::json FileRecord::toJson() const {
  return {{"size", size}, {"sha256", sha256}};
}

bool FileRecord::matches(std::string_view bytes) const {
  return bytes.size() == size && sha256Hex(bytes) == sha256;
}

bool FileRecord::matchesFile(int folder, const std::filesystem::path& name) const {
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO from blocking the
  // open.
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Type and size are checked first, so a file of the wrong size is never hashed.
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) == size;
  if (same) {
    Sha256 hash;
    std::array<char, 1 << 16> buffer;
    ssize_t n;
    // A read interrupted by a signal (EINTR) is retried rather than ending the loop.
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    // Only a read that ended at end of file counts; a read error leaves the file unmatched.
    same = n == 0 && hash.hex() == sha256;
  }
  ::close(fd);
  return same;
}

std::optional<nlohmann::json> readSummary(int folder, const std::filesystem::path& name,
                                          std::uintmax_t largest) {
  auto text = readSmallFile(folder, name, largest);
  if (!text) return std::nullopt;
  // Parsing with exceptions off gives a discarded value on bad text, which the object check
  // rejects.
  auto summary = nlohmann::json::parse(*text, nullptr, false);
  if (!summary.is_object()) return std::nullopt;
  return summary;
}

}  // namespace vorel::linuxplatform
