// Whether the user's own voice adaptation suits a recording. An enrolment fits its user and
// few others: over a journal flite's slt voice had 3 of 36 words wrong with the general model,
// and 27 with an espeak-ng voice's enrolment. Someone else on an enrolled account (family, a
// colleague, a recorded meeting) is heard with the general model: the two are tried on the
// recording's first seconds of speech, and the one whose best path scores higher per frame is
// kept (the enrolled voice itself scored -27,000 adapted against -42,000; slt -37,000 against
// -18,600).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "ModelFiles.h"

namespace vorel::linuxplatform {

// The audio judged: up to this much, from the first 20 ms that are not near silence.
inline constexpr double voiceTrialSeconds = 5;

std::span<const std::int16_t> voiceTrialWindow(std::span<const std::int16_t> audio);

// Whether the adapted `means` fit `audio` at least as well as `general`'s own; true when it
// cannot be told (a decoder that does not load), as an enrolment was always used before.
bool enrolmentFits(const ModelFiles& general, const std::filesystem::path& means,
                   std::span<const std::int16_t> audio);

}  // namespace vorel::linuxplatform
