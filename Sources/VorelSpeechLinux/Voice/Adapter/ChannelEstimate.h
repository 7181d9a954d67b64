// A channel's adaptation, estimated at development time: one MLLR transform of the general
// model's means, from sentences that many voices spoke through the channel, kept in a voice
// folder as an enrolment keeps them (scripts/channel-adaptation.py). What the helper ships for
// the channel (see ChannelAdaptation).
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "ModelFiles.h"

namespace vorel::linuxplatform {

// {"model": the acoustic model's digest, "sentences": N, "seconds": S, "transform": the
// transform as mllr_solve writes it}; or why not.
std::expected<nlohmann::json, std::string> estimateChannel(const ModelFiles& general,
                                                           const std::filesystem::path& folder);

}  // namespace vorel::linuxplatform
