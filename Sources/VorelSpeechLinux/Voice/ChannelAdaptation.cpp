/*
 * Checks and serves the MLLR transforms built into the library for channels. Numbers reads a
 * transform's text token by token for readTransform, which checks its shape and that every number
 * is finite. channelTransformFile checks a JSON record against the model's digest and the
 * transform's shape. It then puts the transform in an in-memory file the decoder opens by path,
 * made once per distinct transform text and kept open for the process's life. narrowbandTransform
 * joins these for the one channel shipped, and declines when an enrolled voice is in use.
 */
#include "ChannelAdaptation.h"

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "SmallFiles.h"
#include "VoiceAdaptation.h"

namespace vorel::linuxplatform {

// Built from Voice/channels/*.json (ChannelData.cpp.in).
extern const char* const narrowbandEnUsRecord;

namespace {

// Reads the numbers of a transform in turn.
class Numbers {
 public:
  explicit Numbers(std::string_view text) : text_(text) {}
  // The next whitespace-separated number, or nothing.
  std::optional<double> next() {
    skip();
    if (at_ == text_.size()) return std::nullopt;
    double value = 0;
    // from_chars ignores the locale and takes no leading plus sign, so +1 is refused.
    auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
    if (error != std::errc() || end == text_.data() + at_) return std::nullopt;
    at_ = static_cast<std::size_t>(end - text_.data());
    if (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_]))) {
      return std::nullopt;
    }
    return value;
  }
  // Only a whole number from 1 to most passes: 2.0 does, while 2.5, 0 and most + 1 do not.
  std::optional<int> count(int most) {
    auto value = next();
    if (!value || *value < 1 || *value > most || *value != std::floor(*value)) return std::nullopt;
    return static_cast<int>(*value);
  }
  bool atEnd() {
    skip();
    return at_ == text_.size();
  }

 private:
  void skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

// Bounds far above any model's: 256 regression classes, 4 streams of 128.
constexpr int mostClasses = 256;
constexpr int mostStreams = 4;
constexpr int mostStreamLength = 128;

}  // namespace

bool readTransform(std::string_view text) {
  // Text longer than the bound is refused before any parsing.
  if (text.size() > largestTransformText) return false;
  Numbers numbers(text);
  auto classes = numbers.count(mostClasses);
  auto streams = numbers.count(mostStreams);
  if (!classes || !streams) return false;
  for (int stream = 0; stream < *streams; ++stream) {
    auto length = numbers.count(mostStreamLength);
    if (!length) return false;
    // Per class, each stream needs an L by L matrix plus L offsets and L variance scales: one
    // class with a stream of 39 calls for 39*39 + 78 = 1599 numbers. At the bounds this is at most
    // 256 * 16640 = 4259840, well within long.
    const long values = static_cast<long>(*classes) * (*length * *length + 2 * *length);
    for (long n = 0; n < values; ++n) {
      auto value = numbers.next();
      if (!value || !std::isfinite(*value)) return false;
    }
  }
  // Any non-whitespace after the last number called for makes the text not a transform.
  return numbers.atEnd();
}

std::string_view shippedChannelRecord(std::string_view channel) {
  if (channel == "narrowband") return narrowbandEnUsRecord;
  return {};
}

std::expected<std::filesystem::path, std::string> channelTransformFile(
    std::string_view record, std::string_view modelDigest) {
  // Parsed without exceptions: text that is not JSON gives a discarded value, which is not an
  // object and so reads as damaged.
  auto parsed = nlohmann::json::parse(record, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("model") || !parsed["model"].is_string() ||
      !parsed.contains("transform") || !parsed["transform"].is_string()) {
    return std::unexpected(std::string("the channel's adaptation is damaged"));
  }
  if (parsed["model"].get<std::string>() != modelDigest) {
    return std::unexpected(std::string("the channel's adaptation was made for another model"));
  }
  const auto& transform = parsed["transform"].get_ref<const std::string&>();
  if (!readTransform(transform)) {
    return std::unexpected(std::string("the channel's adaptation is damaged"));
  }
  // One file in memory per transform for the process's life: every decoder it loads reads it.
  static std::mutex mutex;  // guards files
  static std::map<std::string, std::filesystem::path> files;
  std::lock_guard lock(mutex);
  // Keyed by the transform text itself and looked up under the lock, so the same transform reached
  // twice, from any thread, gets the same path and no second file.
  if (auto found = files.find(transform); found != files.end()) return found->second;
  // The descriptor is never closed, so its /proc/self/fd path stays valid; a failed write closes
  // it and caches nothing.
  int fd = ::memfd_create("vorel-channel-transform", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(because("cannot hold the channel's adaptation", errno));
  if (!writeAll(fd, transform)) {
    int error = errno;
    ::close(fd);
    return std::unexpected(because("cannot hold the channel's adaptation", error));
  }
  std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);
  files.emplace(transform, path);
  return path;
}

std::expected<std::filesystem::path, std::string> narrowbandTransform(const ModelFiles& general,
                                                                      bool enrolled) {
  // An enrolled voice's own adaptation is used alone, so the channel transform is declined with
  // that as the reason.
  if (enrolled) return std::unexpected(std::string("your voice's adaptation is used"));
  auto digest = acousticModelDigest(general);
  if (!digest) return std::unexpected(digest.error());
  return channelTransformFile(shippedChannelRecord("narrowband"), *digest);
}

}  // namespace vorel::linuxplatform
