// The acoustic model adapted to the user's voice, estimated from the sentences kept in its
// folder with SphinxTrain's programs (Debian's sphinxtrain): bw gathers how the sentences'
// frames fall on the model's Gaussians, mllr_solve estimates one linear transform of all their
// means (MLLR), mllr_transform applies it, and map_adapt moves each mean towards what it heard
// (MAP). The transform is estimated three times, each time from frames aligned with the last
// one: with the model as it is, bw aligns few sentences of a voice far from it (10 of 30 read
// by espeak-ng's en-us, 6 of 30 by its en-gb-x-rp: the others do not reach the end of their
// sentence within its beams), after one transform nearly all (29 of 30).
//
// Which adaptation is kept is measured on the user's own speech: with enough sentences, every
// fifth is held out, MLLR alone and MLLR with MAP are estimated from the others, and the
// sentences held out are decoded with the model as it is and with each. The one with the fewest
// word errors is estimated again from every sentence and kept; MAP only when it beats MLLR
// alone, MLLR unless the model as it is beats it (then nothing is adapted, and the summary says
// so). With fewer sentences, MLLR is kept.
//
// The work runs in a scratch folder beside the voice's (.adapt-XXXXXX, locked while this
// process lives, swept by the next estimate once nobody holds it); each program has a time
// bound. The adapted means are checked, written beside their place, and named by a summary
// renamed into place last (see VoiceFolder).
#pragma once

#include <filesystem>
#include <string>

#include "ModelFiles.h"
#include "VoiceAdaptation.h"

namespace vorel::linuxplatform {

// How an estimate ended, as the model checker's exit status: adapted (or measured and left as
// it is); failed for a passing reason (the disk, a program that failed); or it cannot be done
// as things are (too few sentences, SphinxTrain not installed).
enum class VoiceEstimateExit { adapted = 0, failed = 1, cannotAdapt = 4 };

struct VoiceEstimate {
  VoiceEstimateExit exit = VoiceEstimateExit::failed;
  std::string reason;          // why not, for people
  VoiceAdaptation adaptation;  // what was put in place
};

VoiceEstimate estimateVoice(const ModelFiles& general, const std::filesystem::path& folder);

// The word errors of a hypothesis against a reference (substitutions, insertions, deletions).
std::size_t wordErrors(const std::vector<std::string>& reference,
                       const std::vector<std::string>& hypothesis);

}  // namespace vorel::linuxplatform
