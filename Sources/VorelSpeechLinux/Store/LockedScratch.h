// A scratch folder of one process's work, made beside what the work puts in place: named by a
// prefix and a random ending, locked (flock) while its owner lives, and removed with it. The
// lock tells a folder in use from one left by a process that was killed, which any later run
// may sweep.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorel::linuxplatform {

class LockedScratch {
 public:
  // Makes "<folder>/<prefix>XXXXXX" (0700) and takes its lock; the errno of a failure.
  static std::expected<LockedScratch, int> make(const std::filesystem::path& folder,
                                                const std::string& prefix);
  LockedScratch(LockedScratch&& other) noexcept;
  LockedScratch(const LockedScratch&) = delete;
  LockedScratch& operator=(const LockedScratch&) = delete;
  LockedScratch& operator=(LockedScratch&&) = delete;
  // Removes the folder, whatever is in it, then lets go of the lock.
  ~LockedScratch();

  const std::filesystem::path& path() const { return path_; }

 private:
  LockedScratch(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
  std::filesystem::path path_;
  int lock_ = -1;
};

// Whether a live process holds the scratch folder (not followed if it is a link).
bool scratchHeld(const std::filesystem::path& scratch);

}  // namespace vorel::linuxplatform
