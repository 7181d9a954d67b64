// Whether a recording is the sentence it should be, before it is kept for adapting the model:
// the recording's features as the model's own front end makes them, and the recogniser's
// alignment of the sentence's words with them (a grammar of that one sentence, with pauses and
// noises allowed between its words). A recording of the sentence aligns; one of other words
// leaves no path through the whole sentence within the search's beams, or one that fits the
// audio much worse than the sentence would: the path's score per frame, the fit (the recogniser
// scores each frame against the best its model offers there, so 0 is a perfect fit), is held
// against a bound the caller gives.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ModelFiles.h"
#include "Pronunciation.h"

struct ps_decoder_s;

namespace vorel::linuxplatform {

// The words a sentence's text is read as (lower case, numbers read out).
std::vector<std::string> sentenceWords(std::string_view text);

class SentenceCheck {
 public:
  // The acoustic model and dictionary of `general` (its language model is not needed); words the
  // dictionary lacks are read as espeak-ng's `voice` ("en-us") and CMU's rules read them, as the
  // writer's own words are.
  static std::expected<std::unique_ptr<SentenceCheck>, std::string> load(const ModelFiles& general,
                                                                         const std::string& voice);
  ~SentenceCheck();
  SentenceCheck(const SentenceCheck&) = delete;
  SentenceCheck& operator=(const SentenceCheck&) = delete;

  // The features of 16 kHz mono audio, 13 cepstra a frame, as the model's front end makes them.
  std::vector<float> features(std::span<const std::int16_t> samples);

  // A stretch of the alignment: a word of the sentence, or a pause or noise between them
  // ("<sil>", "++NOISE++" ...), frames [start, end).
  struct Aligned {
    std::string word;
    int start = 0, end = 0;
    bool isWord = false;
  };
  struct Verdict {
    bool accepted = false;
    std::string reason;  // why not, for people
    double fit = 0;      // the alignment's score per frame, when it aligned
    std::vector<Aligned> aligned;
  };
  // Whether the features sound like the text: they align with it at a fit of at least
  // `lowestFit`.
  Verdict check(std::span<const float> features, std::string_view text, double lowestFit);

  // The words of the text the dictionary lacks and no reading can be made for; the others are
  // added to it.
  std::vector<std::string> unknownWords(std::string_view text);

 private:
  SentenceCheck(ps_decoder_s* ps, std::string voice) : ps_(ps), voice_(std::move(voice)) {}
  // The score per frame of the sentence set as the search aligned with the features, or nothing
  // when it does not align.
  std::optional<double> alignedScore(std::span<const float> features);
  // Why the features hold more speech than the aligned words, or nothing.
  std::optional<std::string> speechBeyondText(std::span<const float> features,
                                              const std::vector<Aligned>& aligned);

  ps_decoder_s* ps_;
  std::string voice_;
  std::unique_ptr<Phonemiser> phonemiser_;  // opened once a word needs it
};

}  // namespace vorel::linuxplatform
