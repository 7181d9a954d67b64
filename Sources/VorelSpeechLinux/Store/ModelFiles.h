// A PocketSphinx model on disk: where its three parts are.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorel::linuxplatform {

// The rate of the audio the acoustic model's features are made from: every sample the
// recogniser, the sentence check and the adaptation hear is at this rate.
inline constexpr int modelSampleRate = 16000;

struct ModelFiles {
  std::filesystem::path acousticModel;  // a folder holding mdef, means, variances ...
  std::filesystem::path languageModel;  // *.lm.bin, *.lm or *.DMP
  std::filesystem::path dictionary;     // *.dict
  // The writer's own words, once learnt: `dictionary` is then the general one with the words it
  // lacked, and this an n-gram model of their text, mixed with the general language model.
  std::filesystem::path personalLanguageModel;
  // The user's voice, once enrolled: the acoustic model's Gaussian means adapted to it, in place
  // of the model's own.
  std::filesystem::path adaptedMeans;
  // The channel the audio came through, where the general model hears it badly: a transform of
  // the means (MLLR, as PocketSphinx reads it) made for that channel.
  std::filesystem::path channelTransform;
};

// Finds the three parts in a model folder, or says what is missing.
std::expected<ModelFiles, std::string> findModel(const std::filesystem::path& folder);

}  // namespace vorel::linuxplatform
