// A file written beside its destination and put in its place in one step once it is whole, so
// that what was there is never truncated or left half written, and a process killed half way
// leaves what was there as it was.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorel {

class FileBeside {
 public:
  // A new, empty file in the folder of `destination` (relative to the folder open at `folder`,
  // or AT_FDCWD) with the permissions `mode`: unnamed where the file system has unnamed files,
  // else under a hidden name of its own. The errno on failure.
  static std::expected<FileBeside, int> open(int folder, const std::filesystem::path& destination,
                                             mode_t mode = 0600);
  FileBeside(FileBeside&& other) noexcept;
  FileBeside& operator=(FileBeside&&) = delete;
  FileBeside(const FileBeside&) = delete;
  ~FileBeside();  // a file not put in place is gone with it

  int fd() const { return fd_; }

  // Flushes the file to disk, renames it over `name` (in the same folder as the destination it
  // was opened for, relative to the same `folder`), and syncs the folder. The errno on failure:
  // then nothing is replaced.
  std::expected<void, int> replace(const std::filesystem::path& name);
  // The same, but only where nothing is at `name`: EEXIST, and nothing changed, where something
  // is (a hard link never replaces).
  std::expected<void, int> add(const std::filesystem::path& name);

 private:
  FileBeside(int folder, std::filesystem::path dir, int fd, std::string scratch)
      : folder_(folder), dir_(std::move(dir)), fd_(fd), scratch_(std::move(scratch)) {}
  // Flushes and closes the file and gives it its hidden name, if it has none.
  std::expected<void, int> finish();
  void syncFolder() const;

  int folder_;
  std::filesystem::path dir_;  // the destination's folder, relative to folder_
  int fd_ = -1;                // -1 once finished
  std::string scratch_;        // its hidden name in dir_; empty while it is unnamed
};

// Puts the folder `from` in place of `to` (both in the same file system) in one step, and syncs
// the folder they are in. Where a folder already stands at `to`, `exchange` swaps the two
// (what stood there is then at `from`, for its owner to remove); without it, that folder stays
// and EEXIST or ENOTEMPTY is the answer. The errno on failure: then nothing moved.
std::expected<void, int> placeFolder(const std::filesystem::path& from,
                                     const std::filesystem::path& to, bool exchange);

// Replaces the file `name` (relative to the folder open at `folder`, or AT_FDCWD) with `bytes`
// in one step, as above; the errno on failure, and then nothing is replaced.
std::expected<void, int> replaceFile(int folder, const std::filesystem::path& name,
                                     std::string_view bytes, mode_t mode = 0600);

}  // namespace vorel
