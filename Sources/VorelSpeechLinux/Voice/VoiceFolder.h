// The user's voice for a locale: the sentences they read to the recogniser, and its acoustic
// model adapted to them.
//
//   <data>/vorel-speech/voice/<locale>/   NAME.mfc         one sentence: its features (the
//                                                          model's cepstra), never its audio
//                                         NAME.txt         what was said in it
//                                         adaptation.json  what the adaptation was made from,
//                                                          how, and the "size" and "sha256" of
//                                                          its means
//                                         means-DIGEST     the model's Gaussian means, adapted
//
// Folders 0700, files 0600, never reached through a link. A sentence is kept by writing its
// two files beside their places and renaming them, the text last: a sentence is there once its
// text is. An adaptation's means are written whole before its summary is renamed into place;
// means that do not match their summary, or the model, are never used.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ModelFiles.h"
#include "TextFolder.h"

namespace vorel::linuxplatform {

// Features are the model's cepstra: 13 of them each 10 ms.
inline constexpr int voiceFramesPerSecond = 100;
inline constexpr std::size_t cepstraPerFrame = 13;
// Bounds on what is kept: a sentence of at most 30 s and 1,000 bytes of text, 200 sentences
// (about ten minutes of speech, which the adaptation estimates from in about a minute).
inline constexpr double longestVoiceSentenceSeconds = 30;
inline constexpr std::size_t longestVoiceText = 1000;
inline constexpr std::size_t mostVoiceSentences = 200;
// The fewest sentences the model is adapted from: four LibriVox readings (20 s of speech) gave
// one reader's fifth reading the same or one word fewer wrong.
inline constexpr std::size_t fewestVoiceSentences = 4;

struct VoiceSentence {
  std::string name;
  std::string text;
  std::uint64_t frames = 0;
};

class VoiceFolder {
 public:
  // Opens the folder; with `create`, makes what is missing of it (0700). Fails, with a reason
  // for people, when it or its parent is a link or not a folder, or cannot be opened or made.
  static std::expected<VoiceFolder, std::string> open(const std::filesystem::path& folder,
                                                      bool create);

  int fd() const { return folder_.fd(); }
  const std::filesystem::path& path() const { return folder_.path(); }

  // The sentences kept whole, sorted by name; at most mostVoiceSentences.
  std::vector<VoiceSentence> sentences() const;
  // Whether a sentence may be kept under `name`: one of that name is there to replace, or fewer
  // than mostVoiceSentences are kept.
  bool roomFor(const std::string& name) const;
  // Keeps a sentence under `name` (see sentenceName), replacing one of that name.
  std::expected<void, std::string> keepSentence(const std::string& name, std::string_view text,
                                                std::span<const float> features);
  // The features of a kept sentence, or nothing when they cannot be read.
  std::optional<std::vector<float>> features(const std::string& name) const;
  // Writes `bytes` as the file `name` (0600) beside its place and renames it there.
  std::expected<void, std::string> writeFile(const std::string& name, std::string_view bytes);
  // Removes everything in the folder, and the folder.
  std::expected<void, std::string> removeAll();

 private:
  explicit VoiceFolder(TextFolder folder) : folder_(std::move(folder)) {}
  TextFolder folder_;  // opened as the texts of the writer's words are, never through a link
};

// A name a sentence may be kept under, made of a recording's file name: letters, digits, '-',
// '_' and '.', not starting with a dot, at most 100 bytes; "sentence" when nothing is left.
std::string sentenceName(std::string_view fileName);

// A sentence's features as the recogniser's tools read them (a count of floats, then the
// floats), and back; nothing for bytes that are not such features of at most the longest
// sentence.
std::string formatFeatures(std::span<const float> features);
std::optional<std::vector<float>> parseFeatures(std::string_view bytes);

}  // namespace vorel::linuxplatform
