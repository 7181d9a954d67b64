// SphinxTrain's binary parameter files ("s3"), as bw, mllr_solve and map_adapt read and write
// them and PocketSphinx loads them: a text header ("s3", then "name value" lines, up to
// "endhdr"), the byte-order mark 0x11223344, the dimensions, the count of floats, the floats,
// and, under "chksum0 yes", a checksum of every 32-bit word after the mark.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::linuxplatform {

// What the dimensions of a file are.
enum class S3Layout {
  // Gaussian means or variances: codebooks, streams, densities, then each stream's vector
  // length; the floats go codebook by codebook, stream by stream, density by density.
  gaussians,
  // Mixture weights: senones, streams, densities; a row of densities per senone and stream.
  mixtureWeights,
};

struct S3Parameters {
  // gaussians: {codebooks, streams, densities, length of stream 0, length of stream 1, ...};
  // mixtureWeights: {senones, streams, densities}.
  std::vector<std::uint32_t> dimensions;
  std::vector<float> values;

  bool operator==(const S3Parameters&) const = default;
};

// The largest parameter file read: an acoustic model's means are under a megabyte, its mixture
// weights under ten.
inline constexpr std::size_t largestS3File = 64 << 20;

// Reads a whole file's bytes; fails, with a reason for people, on anything that is not such a
// file of that layout: a header that does not end, a wrong byte-order mark, dimensions that do
// not give the count of floats or the file's size, a wrong checksum.
std::expected<S3Parameters, std::string> parseS3(std::string_view bytes, S3Layout layout);

// The file's bytes, little-endian, with a checksum (the dimensions say the layout).
std::string formatS3(const S3Parameters& parameters);

}  // namespace vorel::linuxplatform
