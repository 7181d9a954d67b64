/*
 * Reads and writes SphinxTrain's binary parameter files. Each holds a text header from s3 to
 * endhdr, a 32-bit byte-order mark, and the dimensions: three, plus a length per stream for
 * Gaussian files. Then come a count of floats that must equal what the dimensions call for, the
 * floats themselves, and a checksum when the header says chksum0 yes. Words reads words in the
 * file's order and folds each into a running checksum, so parseS3's check covers every word after
 * the mark. formatS3 writes the same layout, always little-endian and checksummed, in a form
 * parseS3 accepts.
 */
#include "S3Parameters.h"

#include <bit>
#include <cstring>

namespace vorel::linuxplatform {
namespace {

constexpr std::uint32_t byteOrderMark = 0x11223344;
constexpr std::size_t longestHeader = 4096;
// No dimension of a speech model comes near this; it keeps every product of them in range.
constexpr std::uint32_t largestDimension = 1 << 20;

// Rotates the running sum left by 20 bits and adds the word, wrapping modulo 2^32.
std::uint32_t checksumStep(std::uint32_t sum, std::uint32_t word) {
  return ((sum << 20) | (sum >> 12)) + word;
}

// Reads 32-bit words in the file's byte order.
class Words {
 public:
  Words(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}
  // Counts whole words only; next reads four bytes unconditionally, so each read is preceded by a
  // check with left.
  bool left(std::size_t count) const { return bytes_.size() / 4 >= count; }
  std::uint32_t next() {
    std::uint32_t word;
    std::memcpy(&word, bytes_.data(), 4);
    bytes_.remove_prefix(4);
    if (swapped_) word = std::byteswap(word);
    sum_ = checksumStep(sum_, word);
    return word;
  }
  std::uint32_t sum() const { return sum_; }
  std::size_t remaining() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
  bool swapped_;
  std::uint32_t sum_ = 0;
};

}  // namespace

std::expected<S3Parameters, std::string> parseS3(std::string_view bytes, S3Layout layout) {
  auto fail = [](const std::string& why) -> std::expected<S3Parameters, std::string> {
    return std::unexpected("not a SphinxTrain parameter file: " + why);
  };
  if (!bytes.starts_with("s3\n")) return fail("it does not start with s3");
  // The end marker is looked for only in the first 4096 bytes, so a longer header is refused.
  std::size_t end = bytes.substr(0, longestHeader).find("endhdr\n");
  if (end == std::string_view::npos) return fail("its header does not end");
  std::string_view header = bytes.substr(3, end - 3);
  bool checksummed = header.find("chksum0 yes") != std::string_view::npos;
  // The data starts just after endhdr and its line feed, seven bytes in all.
  std::size_t dataStart = end + 7;
  if (bytes.size() < dataStart + 4) return fail("it ends after its header");
  std::uint32_t mark;
  std::memcpy(&mark, bytes.data() + dataStart, 4);
  // A mark that reads as 0x11223344 only once byteswapped means every later word is swapped too.
  bool swapped = mark != byteOrderMark;
  if (swapped && std::byteswap(mark) != byteOrderMark) return fail("its byte-order mark is wrong");

  Words words(bytes.substr(dataStart + 4), swapped);
  S3Parameters parameters;
  std::size_t fixed = 3;
  if (!words.left(fixed)) return fail("it ends in its dimensions");
  for (std::size_t i = 0; i < fixed; ++i) parameters.dimensions.push_back(words.next());
  // For Gaussian files the second dimension is a stream count, at most 64, followed by one length
  // per stream.
  if (layout == S3Layout::gaussians) {
    std::uint32_t streams = parameters.dimensions[1];
    if (streams == 0 || streams > 64 || !words.left(streams)) return fail("its streams are wrong");
    for (std::uint32_t i = 0; i < streams; ++i) parameters.dimensions.push_back(words.next());
  }
  std::uint64_t expected = 1;
  std::uint64_t perDensity = 0;
  // Every dimension must be from 1 to 2^20. Gaussian files leave the stream count out of the
  // product and multiply by the sum of the stream lengths instead: dimensions 100, 1, 8 with one
  // stream of 39 call for 100 * 8 * 39 = 31200 floats. Other files call for the product of their
  // three dimensions.
  for (std::size_t i = 0; i < parameters.dimensions.size(); ++i) {
    std::uint32_t dimension = parameters.dimensions[i];
    if (dimension == 0 || dimension > largestDimension) return fail("a dimension is out of range");
    if (layout == S3Layout::gaussians && i >= fixed) {
      perDensity += dimension;
    } else if (!(layout == S3Layout::gaussians && i == 1)) {
      expected *= dimension;
    }
  }
  if (layout == S3Layout::gaussians) expected *= perDensity;
  if (expected * 4 > largestS3File) return fail("it is too large");
  if (!words.left(1)) return fail("it ends before its count of floats");
  if (words.next() != expected) return fail("its count of floats does not match its dimensions");
  std::size_t trailing = checksummed ? 4 : 0;
  // The size must match exactly, so trailing bytes or a missing checksum are refused.
  if (words.remaining() != expected * 4 + trailing) {
    return fail("its size does not match its dimensions");
  }
  parameters.values.resize(expected);
  // Each float is taken bit for bit from a word already put in host order.
  for (auto& value : parameters.values) value = std::bit_cast<float>(words.next());
  if (checksummed) {
    // The sum is taken before the checksum word is read, because reading it folds it in as well.
    std::uint32_t computed = words.sum();
    if (words.next() != computed) return fail("its checksum is wrong");
  }
  return parameters;
}

std::string formatS3(const S3Parameters& parameters) {
  std::string header = "s3\nversion 1.0\nchksum0 yes\n";
  // The data starts on a four-byte boundary.
  std::size_t misaligned = (header.size() + 7) % 4;
  if (misaligned != 0) header += std::string(4 - misaligned, ' ');
  header += "endhdr\n";
  std::string bytes = header;
  std::uint32_t sum = 0;
  auto put = [&](std::uint32_t word, bool summed) {
    if (summed) sum = checksumStep(sum, word);
    std::uint32_t stored = std::endian::native == std::endian::little ? word : std::byteswap(word);
    bytes.append(reinterpret_cast<const char*>(&stored), 4);
  };
  // Written in the order parseS3 reads: the mark and the final sum lie outside the checksum, and
  // every word between them is inside.
  put(byteOrderMark, false);
  for (auto dimension : parameters.dimensions) put(dimension, true);
  put(static_cast<std::uint32_t>(parameters.values.size()), true);
  for (float value : parameters.values) put(std::bit_cast<std::uint32_t>(value), true);
  put(sum, false);
  return bytes;
}

}  // namespace vorel::linuxplatform
