// SphinxTrain's programs (Debian's sphinxtrain) run on the sentences kept for a voice, in a work
// folder of an estimate's own: the model's files as the programs read them (its definition as
// text, its mixture weights written out of the sendump), the sentences' features and
// transcripts, and the runs that estimate MLLR and MAP means from a chosen set of sentences.
// Each program runs in a process of its own with a time bound; a failure comes back with the
// program's own complaint.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ModelFiles.h"
#include "VoiceFolder.h"

namespace vorel::linuxplatform {

class SphinxTrainRuns {
 public:
  // `sentences` and `general` must outlive the runs. Words the model's dictionary lacks are read
  // as espeak-ng's `voice` reads them. Once `stop` (a descriptor, when given) is readable, the
  // program running is killed and every run fails with "stopped".
  SphinxTrainRuns(const ModelFiles& general, const std::filesystem::path& work,
                  const std::vector<VoiceSentence>& sentences, double seconds,
                  const std::string& voice, int stop = -1);

  // The model definition as text, the mixture weights, and the dictionary with the sentences'
  // words it lacked, which bw and map_adapt read.
  std::expected<void, std::string> prepareModel();
  // Each sentence's features copied where bw reads them.
  std::expected<void, std::string> prepareSentences(const VoiceFolder& folder);
  // A sentence's features, once prepared.
  const std::vector<float>& featuresOf(const std::string& name) const { return features_.at(name); }

  // The MLLR means estimated from the sentences `chosen`, in a folder of the work named by
  // `set` (which map() goes on from).
  std::expected<std::filesystem::path, std::string> mllr(const std::vector<std::size_t>& chosen,
                                                         const std::string& set);
  // The transform those means are the general model's means under (mllr_solve's text form):
  // each pass estimates it afresh from the general means, on frames aligned by the last.
  std::filesystem::path transformOf(const std::string& set) const;
  // The MAP means after the MLLR means `mllrMeans` of the sentences of `set`.
  std::expected<std::filesystem::path, std::string> map(const std::string& set,
                                                        const std::filesystem::path& mllrMeans);

 private:
  std::string modelTypeFlag() const;
  std::expected<void, std::string> prepareDictionary();
  std::expected<void, std::string> countFrames(const std::filesystem::path& set,
                                               const std::filesystem::path& means,
                                               const std::filesystem::path& counts);

  const ModelFiles& general_;
  std::filesystem::path work_;
  const std::vector<VoiceSentence>& sentences_;
  double seconds_;
  std::string voice_;
  int stop_;
  std::filesystem::path dictionary_;
  std::map<std::string, std::string> frontEnd_;  // the model's feat.params, read once
  std::filesystem::path mixtureWeights_;
  std::map<std::string, std::vector<float>> features_;
};

}  // namespace vorel::linuxplatform
