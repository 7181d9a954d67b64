// What is known of the user's voice for a locale (see VoiceFolder): its sentences, and the
// adaptation made from them, read from its summary and checked against it and the model before
// it is used; and whether this machine has the tools to adapt at all.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ModelFiles.h"
#include "VoiceFolder.h"

namespace vorel::linuxplatform {

// An adaptation as its summary gives it.
struct VoiceAdaptation {
  // The adapted means, checked against the summary and the model; none when the general model
  // heard the voice best ("none").
  std::filesystem::path means;
  std::string method;           // "mllr", "mllr+map" or "none"
  std::size_t sentences = 0;    // how many sentences it was estimated from
  double seconds = 0;           // and how much speech they held
  std::string sentencesDigest;  // which sentences those were (see sentencesDigest)
  // How the sentences held out of the estimate were heard: their words, and the errors without
  // the adaptation and with it (0 words when none were held out).
  std::size_t heldOutWords = 0;
  std::size_t errorsBefore = 0;
  std::size_t errorsAfter = 0;
};

// What an adaptation is as the model checker tells it and its summary keeps it: the method, the
// sentences and seconds, and the held-out counts ({"method":...,"seconds":...,"sentences":...,
// "heldOutWords":...,"errorsBefore":...,"errorsAfter":...}; the summary adds the model, the
// sentences' digest and the means). Read back, the method and seconds must be there; a count
// left out is 0.
nlohmann::json adaptationRecord(const VoiceAdaptation& adaptation);
std::optional<VoiceAdaptation> adaptationFromRecord(const nlohmann::json& record);

struct Voice {
  std::vector<VoiceSentence> sentences;       // what is kept
  std::optional<VoiceAdaptation> adaptation;  // usable with the model asked about
  std::string problem;   // why an adaptation that is there is not used, if it is not
  bool current = false;  // whether the adaptation was made from the sentences kept now

  double seconds() const;
};

// What names the acoustic model an adaptation is made for: its means, front end and model
// definition, by content.
std::expected<std::string, std::string> acousticModelDigest(const ModelFiles& general);

// What names a set of sentences: their names, texts and sizes.
std::string sentencesDigest(const std::vector<VoiceSentence>& sentences);

// Where Debian puts SphinxTrain's programs, which adapt the model, and the program that writes a
// model definition as text for them (Debian's pocketsphinx); why adapting cannot be done here,
// naming the packages missing, or nothing.
inline constexpr const char* sphinxtrainPrograms = "/usr/lib/sphinxtrain";
inline constexpr const char* modelDefinitionConverter = "/usr/bin/pocketsphinx_mdef_convert";
std::string missingAdaptationTools();

// The voice kept in `folder`, for the general model. Never fails: without a folder, or with one
// that cannot be read, it is empty; an adaptation that is damaged, or was made for another
// model, is not given, and `problem` says why.
Voice voiceFor(const std::filesystem::path& folder, const ModelFiles& general);

}  // namespace vorel::linuxplatform
