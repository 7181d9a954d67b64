/*
 * Decodes a sendump into normalised s3 mixture weights. Reader walks the bytes once: word fixes
 * the byte order from the first length it meets and keeps it, text takes length-prefixed header
 * strings, and rest hands over what follows. mixtureWeightsFromSendump reads the title and header
 * lines and checks the dimensions against the bytes left. It then rebuilds each weight from its
 * byte and normalises it over each senone and stream.
 */
#include "SenoneWeights.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace vorel::linuxplatform {
namespace {

constexpr std::size_t mostHeaderLines = 1000;
constexpr std::uint32_t longestHeaderLine = 4096;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> word() {
    if (bytes_.size() < 4) return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, bytes_.data(), 4);
    bytes_.remove_prefix(4);
    // The byte order is the one that makes the first string's length sensible.
    if (!order_) order_ = value > 65536 ? std::endian::big : std::endian::little;
    return *order_ == std::endian::native ? value : std::byteswap(value);
  }
  // A length-prefixed string without its final NUL; an empty one ends the header.
  std::optional<std::string> text() {
    auto length = word();
    // The length is bounded by 4096 and by the bytes left, so a damaged length fails instead of
    // reading past the end.
    if (!length || *length > longestHeaderLine || bytes_.size() < *length) return std::nullopt;
    std::string line(bytes_.substr(0, *length));
    bytes_.remove_prefix(*length);
    // Strings are stored with their NUL, so "feature_count 1\0" becomes "feature_count 1".
    if (!line.empty() && line.back() == '\0') line.pop_back();
    return line;
  }
  std::string_view rest() const { return bytes_; }

 private:
  std::string_view bytes_;
  std::optional<std::endian> order_;
};

std::optional<std::uint32_t> valueOf(const std::string& line, std::string_view key) {
  // The key must be followed by a space: "mixw_shift 10" gives 10, while "mixw_shift10" or
  // "mixw_shifts 3" give nothing.
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') {
    return std::nullopt;
  }
  char* end = nullptr;
  unsigned long value = std::strtoul(line.c_str() + key.size() + 1, &end, 10);
  // No digits, or a value above a million, gives nothing, which keeps the later products of
  // dimensions small.
  if (end == line.c_str() + key.size() + 1 || value > 1'000'000) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<S3Parameters, std::string> mixtureWeightsFromSendump(std::string_view sendump) {
  auto fail = [](const std::string& why) -> std::expected<S3Parameters, std::string> {
    return std::unexpected("the model's sendump cannot be read: " + why);
  };
  if (sendump.size() > largestSendump) return fail("it is too large");
  Reader reader(sendump);
  if (!reader.text()) return fail("it has no title");
  // These defaults stand when the header has no line for them.
  std::uint32_t streams = 1, shift = 10, clusters = 0;
  for (std::size_t n = 0;; ++n) {
    auto line = reader.text();
    // A header still open after 1000 lines, or one cut short, fails rather than reading on.
    if (!line || n == mostHeaderLines) return fail("its header does not end");
    if (line->empty()) break;
    if (auto v = valueOf(*line, "feature_count")) streams = *v;
    if (auto v = valueOf(*line, "mixw_shift")) shift = *v;
    if (auto v = valueOf(*line, "cluster_count")) clusters = *v;
  }
  if (clusters != 0) return fail("clustered weights are not read");
  auto densities = reader.word();
  auto senones = reader.word();
  if (!densities || !senones || *densities == 0 || *senones == 0 || streams == 0 || streams > 64 ||
      *densities > 65536 || *senones > 1'000'000 || shift > 20) {
    return fail("its dimensions are out of range");
  }
  std::string_view rows = reader.rest();
  // The product is taken in 64 bits; 1 stream × 256 densities × 5000 senones needs exactly
  // 1,280,000 bytes.
  std::uint64_t expected = std::uint64_t{streams} * *densities * *senones;
  if (rows.size() != expected) return fail("its size does not match its dimensions");

  // The byte's weight before normalisation, for each of its 256 values.
  std::array<double, 256> weightOf;
  // Byte b stands for the weight 1.0001^-(b << shift); with shift 10, byte 0 gives 1 and byte 1
  // about 0.903.
  for (int b = 0; b < 256; ++b) weightOf[b] = std::pow(1.0001, -static_cast<double>(b << shift));
  S3Parameters weights;
  weights.dimensions = {*senones, streams, *densities};
  weights.values.resize(expected);
  std::vector<double> row(*densities);
  for (std::uint32_t senone = 0; senone < *senones; ++senone) {
    for (std::uint32_t stream = 0; stream < streams; ++stream) {
      double sum = 0;
      for (std::uint32_t density = 0; density < *densities; ++density) {
        // The file is laid out stream, then density, with senone varying fastest; the output
        // reorders the weights to senone, stream, density.
        auto byte = static_cast<unsigned char>(
            rows[(std::uint64_t{stream} * *densities + density) * *senones + senone]);
        row[density] = weightOf[byte];
        sum += row[density];
      }
      // A large shift can underflow weights to zero: with shift 20, byte 255 gives
      // 1.0001^-267386880, which is 0 in a double. A row of such bytes fails here instead of
      // dividing by zero.
      if (!(sum > 0)) return fail("a senone has no weight");
      float* out = &weights.values[(std::uint64_t{senone} * streams + stream) * *densities];
      for (std::uint32_t density = 0; density < *densities; ++density) {
        out[density] = static_cast<float>(row[density] / sum);
      }
    }
  }
  return weights;
}

}  // namespace vorel::linuxplatform
