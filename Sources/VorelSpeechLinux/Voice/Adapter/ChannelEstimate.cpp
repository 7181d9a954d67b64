/*
 * Estimates one MLLR transform of the general model's means from a voice folder's sentences and
 * returns it with what it was made from. The steps run in a fixed order: the tools are checked,
 * the folder is opened and sentences without features are dropped. Then the minimum count is
 * enforced and the acoustic model is digested. SphinxTrain runs in a locked scratch folder then
 * prepare the model and the sentences before mllr runs over every sentence. The transform is read
 * back and parsed before it is returned.
 */
#include "ChannelEstimate.h"

#include <fcntl.h>

#include <numeric>

#include "ChannelAdaptation.h"
#include "LockedScratch.h"
#include "PersonalModel.h"
#include "SmallFiles.h"
#include "SphinxTrainRuns.h"
#include "VoiceAdaptation.h"
#include "VoiceFolder.h"

namespace vorel::linuxplatform {

std::expected<nlohmann::json, std::string> estimateChannel(const ModelFiles& general,
                                                           const std::filesystem::path& path) {
  if (auto missing = missingAdaptationTools(); !missing.empty()) return std::unexpected(missing);
  auto folder = VoiceFolder::open(path, false);
  if (!folder) return std::unexpected(folder.error());
  Voice voice;
  voice.sentences = folder->sentences();
  // A sentence whose features cannot be read is dropped rather than failing the estimate, and the
  // minimum count is checked after the drop.
  std::erase_if(voice.sentences,
                [&](const VoiceSentence& sentence) { return !folder->features(sentence.name); });
  if (voice.sentences.size() < fewestVoiceSentences) {
    return std::unexpected(std::string("too few sentences"));
  }
  auto modelDigest = acousticModelDigest(general);
  if (!modelDigest) return std::unexpected(modelDigest.error());
  auto scratch = LockedScratch::make(path, ".channel-");
  if (!scratch)
    return std::unexpected(because("cannot write in " + path.string(), scratch.error()));
  SphinxTrainRuns runs(general, scratch->path(), voice.sentences, voice.seconds(),
                       espeakVoiceOf(path.filename().string()));
  if (auto prepared = runs.prepareModel(); !prepared) return std::unexpected(prepared.error());
  if (auto prepared = runs.prepareSentences(*folder); !prepared) {
    return std::unexpected(prepared.error());
  }
  // Indices 0 to N−1, so mllr uses every kept sentence; 30 sentences give 0 to 29.
  std::vector<std::size_t> all(voice.sentences.size());
  std::iota(all.begin(), all.end(), 0);
  if (auto means = runs.mllr(all, "channel"); !means) return std::unexpected(means.error());
  auto transform = readSmallFile(AT_FDCWD, runs.transformOf("channel"), largestTransformText);
  if (!transform) return std::unexpected(std::string("the transform cannot be read back"));
  // Reading the file back and parsing it with readTransform means only a transform that parses is
  // returned.
  if (!readTransform(*transform)) {
    return std::unexpected(std::string("the transform came out unusable"));
  }
  return nlohmann::json{{"model", *modelDigest},
                        {"sentences", voice.sentences.size()},
                        {"seconds", voice.seconds()},
                        {"transform", *transform}};
}

}  // namespace vorel::linuxplatform
