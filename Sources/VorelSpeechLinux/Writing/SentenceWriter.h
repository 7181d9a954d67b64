// The transcript stage: an utterance's words, as the recogniser heard them, written as a writer
// keeps them. The same for files and live dictation, utterance by utterance in the order they
// were spoken, each written when its words are final (never held back for the next ones):
//   - punctuation and layout said as commands (SpokenMarks);
//   - elsewhere, sentence ends, question marks and commas where the words around a gap and the
//     pause in it make them likely (PunctuationModel), and none where unsure; the last gap of
//     an utterance is decided by the words before it and its pause alone. Where the writer
//     dictates marks in an utterance, they are its only marks;
//   - numbers (WrittenNumbers);
//   - a capital at a sentence's start, for "I" and its forms, the days and the months, and each
//     word the writer has taught as they spell it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PunctuationModel.h"
#include "WrittenText.h"

namespace vorel::linuxplatform {

// How pauses weigh against the words, and how sure a mark must be.
struct PunctuationWeights {
  // Tuned on recordings spoken clause by clause (Benchmarks/sentence_benchmark.py, its tuning
  // half): pauses of 0.4-0.6 s inside sentences and 0.5-0.9 s between them.
  double endPauseS = 0.5;     // a pause of this long is neutral about a sentence end
  double endPerS = 25;        // log-odds for a sentence end per second of pause beyond that
  double commaPauseS = 0.25;  // the same for a comma, up to endPauseS
  double commaPerS = 8;
  double endAtLeast = 0.4;    // the probability a sentence end must have to be written (of four)
  double commaAtLeast = 0.6;  // and a comma
  double questionEndWeight = 0.3;  // how much a sentence's last words count for a question
  double lengthWeight = 2;         // how much the sentence's length so far counts for its end
  // How often a sentence must end after the last two words for the end of the audio to end it:
  // after "but", "the", "of", "my", "and I" (under 0.01 of the time) the speech was cut off.
  double endOfAudioAtLeast = 0.01;
};

// Lower case words mapped to how the writer spells them ("rathmines" to "Rathmines").
using Spellings = std::unordered_map<std::string, std::string>;

class SentenceWriter {
 public:
  explicit SentenceWriter(Spellings spellings = {},
                          const PunctuationModel& model = PunctuationModel::english(),
                          PunctuationWeights weights = {});

  // Writes an utterance's words (phrases numbered from 0, in order): the text of each phrase
  // up to the utterance's largest phrase number.
  std::vector<std::string> write(const std::vector<SpokenWord>& words);
  // Provisional text (the words heard so far of an utterance still being spoken) as it would
  // be written now, without the marks its pauses may bring; changes nothing.
  std::string preview(std::string_view words) const;

 private:
  // What decides the gap after the word `b` (after `a`), before `c` `d` (empty when not yet
  // heard), with a pause of `pauseMs`, in a sentence that opened with `first` `second` and has
  // `sentenceWords` words up to the gap (0: not known).
  Gap decide(std::string_view a, std::string_view b, std::string_view c, std::string_view d,
             int pauseMs, std::string_view first, std::string_view second,
             std::size_t sentenceWords = 0) const;

  std::string spelt(const WrittenWord& word, bool sentenceStart) const;
  // Adds `word` and its mark to `text`; whether the next word starts a sentence.
  void append(std::string& text, const WrittenWord& word, bool& sentenceStart) const;
  // Whether a sentence that opened with `first` `second` is a question, its last words saying
  // so `endedAsQuestion` times as often as a full stop.
  bool isQuestion(double endedAsQuestion, std::string_view first, std::string_view second) const;
  void punctuate(std::vector<WrittenWord>& words);
  // Moves line breaks at the end of a phrase's text to the start of the next text with words.
  void carryLineBreak(std::string& text);

  Spellings spellings_;
  const PunctuationModel& model_;
  PunctuationWeights weights_;
  // What was written before this utterance.
  bool atStart_ = true;            // the next word starts a sentence
  bool endedByModel_ = false;      // the last utterance's mark was not dictated
  std::string previous_, before_;  // its last two words (lower case)
  std::string first_, second_;     // the first words of the sentence still open
  std::size_t sentenceWords_ = 0;  // and how many words it has
  std::string lineBreak_;          // dictated after the last text's words: opens the next one's
};

}  // namespace vorel::linuxplatform
