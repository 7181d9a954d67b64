/*
 * Chooses the stretch of a recording to judge a voice adaptation on, then decodes that stretch
 * twice: once with the general model stripped of every personal part, and once with the adapted
 * means added. The adaptation is kept unless it scores lower.
 */
#include "VoiceFit.h"

#include <optional>
#include <thread>

#include "AudioLevel.h"
#include "Decoder.h"
#include "ListenConfig.h"

namespace vorel::linuxplatform {

std::span<const std::int16_t> voiceTrialWindow(std::span<const std::int16_t> audio) {
  constexpr std::size_t block = ListenConfig::noiseBlockSamples;
  constexpr double quietBelowDbfs = -50;
  std::size_t start = 0;
  // Skips whole noise blocks while each one is quieter than -50 dBFS, so the trial starts at the
  // first block that is not near silence.
  while (start + block <= audio.size() && levelDbfs(audio.subspan(start, block)) < quietBelowDbfs) {
    start += block;
  }
  // Audio shorter than one block also lands here, and its window is all of it; empty audio gives
  // an empty window.
  if (start + block > audio.size()) start = 0;  // all quiet: judged on what there is
  const auto most = static_cast<std::size_t>(voiceTrialSeconds * ListenConfig::sampleRate);
  return audio.subspan(start, std::min(most, audio.size() - start));
}

bool enrolmentFits(const ModelFiles& general, const std::filesystem::path& means,
                   std::span<const std::int16_t> audio) {
  auto window = voiceTrialWindow(audio);
  ModelFiles plain = general;
  plain.adaptedMeans.clear();
  plain.channelTransform.clear();
  plain.personalLanguageModel.clear();
  // Built from plain, so the two decodes differ only in the adapted means.
  ModelFiles adapted = plain;
  adapted.adaptedMeans = means;
  // Both at once, on two cores.
  std::optional<double> withGeneral, withMeans;
  {
    // The jthread joins at the end of this scope, so both results are set before they are read.
    std::jthread other([&] { withGeneral = Decoder::fit(plain, window); });
    withMeans = Decoder::fit(adapted, window);
  }
  // A decode that gives no score counts in favour of the enrolment, and a tie also keeps it.
  if (!withGeneral || !withMeans) return true;
  return *withMeans >= *withGeneral;
}

}  // namespace vorel::linuxplatform
