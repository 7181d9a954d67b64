// The mixture weights of a semi-continuous or phonetically tied model, as SphinxTrain's bw and
// map_adapt need them, written out of the quantised form PocketSphinx loads (`sendump`).
//
// A sendump holds length-prefixed strings (a title, then header lines up to an empty one:
// "feature_count N", "mixw_shift N", "cluster_count N" ...), then, when it has no clusters, the
// count of densities and of senones, then for each stream and density a byte per senone: the
// weight's negated logarithm in base 1.0001, shifted right by mixw_shift (10 unless the header
// says otherwise). The weights read back are normalised over each senone's densities.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "S3Parameters.h"

namespace vorel::linuxplatform {

// The weights as an s3 mixture-weights array (senones, streams, densities); fails, with a reason
// for people, on bytes that are not a whole sendump this reads.
std::expected<S3Parameters, std::string> mixtureWeightsFromSendump(std::string_view sendump);

// The largest sendump read (the en-us model's is 2 MB).
inline constexpr std::size_t largestSendump = 64 << 20;

}  // namespace vorel::linuxplatform
