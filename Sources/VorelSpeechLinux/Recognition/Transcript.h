// The recogniser's words as people read them: cut into phrases at their widest pauses, and
// timed on the audio, for the transcript stage (SentenceWriter) to write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SpeechPlatform.h"
#include "WrittenText.h"

namespace vorel::linuxplatform {

// A recognised word, with its first and past-the-last 10 ms frames in its utterance.
struct RecognisedWord {
  std::string spelling;
  int first;
  int past;
};

// Splits an utterance's words (their first and past-the-last frames) into phrases of at most
// `longest` frames where it can, each cut at the widest pause between two of its words: the
// [first, past-the-last) word ranges, in order, covering every word.
std::vector<std::pair<std::size_t, std::size_t>> phrases(
    const std::vector<std::pair<int, int>>& words, int longest);

// A decoded utterance: its results, phrases of at most `longest` frames timed on the audio,
// with their text still to be written from `words` (the phrase of each, and the pause after
// each but the last); one empty result and no words when nothing was said.
struct UtteranceResults {
  std::vector<TranscriptionResult> results;
  std::vector<SpokenWord> words;
};
UtteranceResults utteranceResults(const std::vector<RecognisedWord>& words, std::int64_t start,
                                  std::int64_t samples, int longest);

}  // namespace vorel::linuxplatform
