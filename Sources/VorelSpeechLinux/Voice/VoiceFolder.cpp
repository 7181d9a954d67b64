/*
 * Keeps a voice's sentences as pairs of files in a folder opened through TextFolder, and reads
 * them back. keepSentence checks the name, text and features and that there is room, then writes
 * the .mfc before the .txt through writeFile. A sentence therefore appears only once its text
 * does, and sentences() lists only pairs whose text and feature size are whole. formatFeatures and
 * parseFeatures store features as a little-endian count followed by the floats. removeAll renames
 * the folder aside before deleting it, first clearing what earlier removals left.
 */
#include "VoiceFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "FileBeside.h"
#include "SmallFiles.h"
#include "TextFolder.h"

namespace vorel::linuxplatform {
namespace {

namespace fs = std::filesystem;

// A voice being forgotten, beside the others: "<prefix><locale>-<random>".
const std::string forgottenPrefix = ".forgotten-";
constexpr std::size_t longestSentenceName = 100;
// 30 s × 100 frames per second = 3,000 frames.
constexpr std::uint64_t mostFrames =
    static_cast<std::uint64_t>(longestVoiceSentenceSeconds * voiceFramesPerSecond);
// 4 bytes of count plus 3,000 frames × 13 floats × 4 bytes = 156,004 bytes, the largest features
// file accepted.
constexpr std::size_t largestFeatures = 4 + mostFrames * cepstraPerFrame * 4;

// The same swap converts both ways between native and little-endian order.
std::uint32_t littleEndian(std::uint32_t word) {
  return std::endian::native == std::endian::little ? word : std::byteswap(word);
}

// The names in a folder, of entries that are not hidden.
std::vector<std::string> listed(int folder) {
  std::vector<std::string> names;
  // Opening "." again gives a separate descriptor: fdopendir takes it over and closedir closes it,
  // leaving the caller's descriptor open; it is closed by hand only when fdopendir fails.
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  if (DIR* listing = ::fdopendir(fd)) {
    while (dirent* entry = ::readdir(listing)) {
      std::string name(entry->d_name);
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  } else {
    ::close(fd);
  }
  // readdir order is unspecified; sorting gives the sentences in name order and so a stable digest
  // of them.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::uint64_t> regularSize(int folder, const std::string& name) {
  struct stat info {};
  // Links and anything but a regular file count as absent.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::string stemOf(const std::string& name) {
  // Cuts at the last dot: "a.b.txt" gives "a.b"; a name with no dot stays whole.
  return name.substr(0, name.rfind('.'));
}

}  // namespace

std::expected<VoiceFolder, std::string> VoiceFolder::open(const fs::path& folder, bool create) {
  auto opened = TextFolder::open(folder, create);
  if (!opened) return std::unexpected(opened.error());
  return VoiceFolder(std::move(*opened));
}

std::vector<VoiceSentence> VoiceFolder::sentences() const {
  std::vector<VoiceSentence> found;
  for (const auto& name : listed(fd())) {
    if (found.size() == mostVoiceSentences) break;
    if (!name.ends_with(".txt") || name.front() == '.') continue;
    std::string stem = stemOf(name);
    // Only names that sentenceName leaves unchanged are taken.
    if (sentenceName(stem) != stem) continue;
    auto size = regularSize(fd(), stem + ".mfc");
    // The frame count comes from the size, not the stored count: 3,000 frames take 4 + 3,000 × 52
    // = 156,004 bytes, and a size that is not 4 plus a multiple of 52 holds no whole frames.
    if (!size || *size < 4 || *size > largestFeatures || (*size - 4) % (4 * cepstraPerFrame) != 0) {
      continue;
    }
    auto text = readSmallFile(fd(), name, longestVoiceText);
    // Trailing newlines and blanks are dropped, including the "\n" that keepSentence appends.
    while (text && !text->empty() && (text->back() == '\n' || text->back() == ' ')) {
      text->pop_back();
    }
    if (!text || text->empty()) continue;
    found.push_back({stem, *text, (*size - 4) / (4 * cepstraPerFrame)});
  }
  return found;
}

std::expected<void, std::string> VoiceFolder::keepSentence(const std::string& name,
                                                           std::string_view text,
                                                           std::span<const float> features) {
  if (sentenceName(name) != name) return std::unexpected(name + " is not a sentence's name");
  if (text.empty() || text.size() > longestVoiceText) {
    return std::unexpected("a sentence's text must hold 1 to 1000 bytes");
  }
  std::string bytes = formatFeatures(features);
  // Round-tripping the features checks them: no floats, a count that is not a multiple of 13, a
  // value that is not finite, or more than 30 s fails before anything is written.
  if (!parseFeatures(bytes)) return std::unexpected("a sentence's features are not whole");
  if (!roomFor(name)) {
    return std::unexpected("at most " + std::to_string(mostVoiceSentences) + " sentences are kept");
  }
  // Features first, text last: should the text's write fail, a lone .mfc is not listed as a
  // sentence.
  if (auto written = writeFile(name + ".mfc", bytes); !written) return written;
  return writeFile(name + ".txt", std::string(text) + "\n");
}

bool VoiceFolder::roomFor(const std::string& name) const {
  // Replacing a sentence that is already kept never needs room.
  if (regularSize(fd(), name + ".txt")) return true;
  // Counted by their texts' names alone: nothing is read.
  std::size_t kept = 0;
  for (const auto& listedName : listed(fd())) {
    if (!listedName.ends_with(".txt")) continue;
    std::string stem = stemOf(listedName);
    kept += sentenceName(stem) == stem;
  }
  return kept < mostVoiceSentences;
}

std::optional<std::vector<float>> VoiceFolder::features(const std::string& name) const {
  auto bytes = readSmallFile(fd(), name + ".mfc", largestFeatures);
  if (!bytes) return std::nullopt;
  return parseFeatures(*bytes);
}

std::expected<void, std::string> VoiceFolder::writeFile(const std::string& name,
                                                        std::string_view bytes) {
  if (auto written = replaceFile(fd(), name, bytes); !written) {
    return std::unexpected(because("cannot write " + (path() / name).string(), written.error()));
  }
  return {};
}

std::expected<void, std::string> VoiceFolder::removeAll() {
  // Moved out of the way first, in one step: the voice is gone at once for every request, and an
  // adaptation under way (which watches the folder) stops rather than working on. Then removed,
  // with the folders a removal that was itself stopped left behind.
  fs::path parent = path().parent_path();
  std::error_code error;
  // Folders left by an earlier removal that stopped part-way are cleared first.
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    if (entry.path().filename().string().starts_with(forgottenPrefix)) {
      fs::remove_all(entry.path(), error);
    }
  }
  std::random_device random;
  // The random suffix keeps the new name from colliding with another removal's.
  fs::path forgotten =
      parent / (forgottenPrefix + path().filename().string() + "-" + std::to_string(random()));
  if (::rename(path().c_str(), forgotten.c_str()) != 0) {
    // A folder that is already gone counts as removed.
    if (errno == ENOENT) return {};
    return std::unexpected(because("cannot remove " + path().string(), errno));
  }
  // An adaptation stopping may still write a file or two as it goes.
  for (int tries = 1;; ++tries) {
    fs::remove_all(forgotten, error);
    if (!error) return {};
    if (tries == 50) {
      return std::unexpected("cannot remove " + forgotten.string() + ": " + error.message());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string sentenceName(std::string_view fileName) {
  std::string name;
  for (char c : fileName) {
    // Any other byte becomes '_', each byte of a UTF-8 character alike: "é.wav" gives "__.wav".
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.';
    name += plain ? c : '_';
  }
  while (name.starts_with(".")) name.erase(0, 1);
  if (name.size() > longestSentenceName) name.resize(longestSentenceName);
  // A name of dots alone, such as "..", leaves nothing and becomes "sentence".
  return name.empty() ? "sentence" : name;
}

std::string formatFeatures(std::span<const float> features) {
  std::string bytes;
  bytes.reserve(4 + features.size() * 4);
  auto put = [&](std::uint32_t word) {
    word = littleEndian(word);
    bytes.append(reinterpret_cast<const char*>(&word), 4);
  };
  // The header counts floats, not frames.
  put(static_cast<std::uint32_t>(features.size()));
  for (float value : features) put(std::bit_cast<std::uint32_t>(value));
  return bytes;
}

std::optional<std::vector<float>> parseFeatures(std::string_view bytes) {
  if (bytes.size() < 4 || bytes.size() > largestFeatures || bytes.size() % 4 != 0) {
    return std::nullopt;
  }
  auto word = [&](std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return littleEndian(value);
  };
  std::uint32_t count = word(0);
  // The count must be positive, whole frames, and fit the size exactly: 26 floats need 4 + 104 =
  // 108 bytes; widening to 64 bits keeps count × 4 from overflowing.
  if (count == 0 || count % cepstraPerFrame != 0 || 4 + std::uint64_t{count} * 4 != bytes.size()) {
    return std::nullopt;
  }
  std::vector<float> features(count);
  for (std::size_t i = 0; i < count; ++i) {
    features[i] = std::bit_cast<float>(word(4 + i * 4));
    // A NaN or infinite value refuses the whole file.
    if (!std::isfinite(features[i])) return std::nullopt;
  }
  return features;
}

}  // namespace vorel::linuxplatform
