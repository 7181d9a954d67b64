// The stage after recognition: each utterance's results, in the order they were spoken, written
// as a writer keeps them (SentenceWriter), and the provisional text as it would be written now.
// It is told each final utterance with the pause after it, and passes every result on to the
// sink. Not thread-safe: its caller (the decoder pool) calls it in order, one call at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "SentenceWriter.h"
#include "SpeechPlatform.h"
#include "WrittenText.h"

namespace vorel::linuxplatform {

class TranscriptStage {
 public:
  using Sink = std::function<void(TranscriptionResult)>;

  explicit TranscriptStage(Sink sink, Spellings spellings = {});

  // An utterance's results (phrases, their text still to be written), its words (the phrase of
  // each, and the pause after each but the last) and the pause after it: 0 when cut, -1 at the
  // end of the audio. Results without words (nothing said) pass as they are.
  void final(std::vector<TranscriptionResult> results, std::vector<SpokenWord> words, int pauseMs);
  // The provisional text of everything not final yet, as heard. Right after results, it goes
  // on only when it holds words not shown before: a caller takes results as replacing the
  // provisional text, so an empty one would say nothing new.
  void provisional(TranscriptionResult heard, bool afterResults);

 private:
  Sink sink_;
  SentenceWriter writer_;  // what was written so far
  std::string shown_;      // the provisional text last passed on
};

}  // namespace vorel::linuxplatform
