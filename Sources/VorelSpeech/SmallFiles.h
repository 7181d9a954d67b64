// Reading and writing small files and descriptors whole, and saying why they failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorel {

// The whole content of a regular file of at most `largest` bytes (`path` relative to the folder
// open at `folder`, or AT_FDCWD), never through a link or from a FIFO; nothing otherwise.
std::optional<std::string> readSmallFile(int folder, const std::filesystem::path& path,
                                         std::uintmax_t largest);

// Writes every byte to a descriptor, through interruptions; false once the reader is gone (or
// the disk is full), with errno saying why.
bool writeAll(int fd, std::string_view bytes);

// "WHAT: the system's reason for `error`", as failures are told.
std::string because(const std::string& what, int error);

}  // namespace vorel
