// The adaptations the helper ships for channels the general model hears badly: one MLLR
// transform of the model's means per channel, estimated from many voices passed through it
// (scripts/channel-adaptation.py, Voice/channels/), built into the library. Each names the
// acoustic model it was made for and is used with that model alone.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "ModelFiles.h"

namespace vorel::linuxplatform {

inline constexpr std::size_t largestTransformText = 1 << 20;

// Whether `text` is a transform as PocketSphinx reads it (mllr_solve's form): a count of
// classes and of streams, each stream's length, then for each stream and class its matrix, its
// offsets and its variance scales; classes, streams and lengths within bounds, exactly the
// numbers they call for, and every one finite.
bool readTransform(std::string_view text);

// The channel's transform as shipped (a JSON record: "model", the acoustic model's digest, and
// "transform"), or nothing when none is shipped for it.
std::string_view shippedChannelRecord(std::string_view channel);

// A file the decoder reads the transform of `record` from, for the acoustic model of digest
// `modelDigest`; or why it cannot be used (made for another model, damaged). The file is the
// process's own, in memory, and lives as long as the process.
std::expected<std::filesystem::path, std::string> channelTransformFile(
    std::string_view record, std::string_view modelDigest);

// The transform a request on `general`'s model hears narrowband audio through: none where the
// user's own enrolment is in use (`enrolled`: it is used alone, on any channel), nor where the
// one shipped cannot be used; why not, for people.
std::expected<std::filesystem::path, std::string> narrowbandTransform(const ModelFiles& general,
                                                                      bool enrolled);

}  // namespace vorel::linuxplatform
