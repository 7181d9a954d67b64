// The pieces the transcript stage writes with: a recognised word as it is written, with what
// follows it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorel::linuxplatform {

// A word as the recogniser heard it (lower case), the pause after it, and the phrase it is
// reported in.
struct SpokenWord {
  std::string word;
  int pauseAfterMs = 0;  // the last of an utterance: 0 when cut, -1 at the end of the audio
  std::size_t phrase = 0;
};

// A word on its way to being written. `text` is empty for a mark that opens an utterance (a
// spoken "period" heard first); `mark` is what follows the word: "", ",", ".", "?", "!", ":",
// "\n" or "\n\n", or a mark and a line break (".\n\n").
struct WrittenWord {
  std::string text;
  std::string mark;
  int pauseAfterMs = 0;
  std::size_t phrase = 0;
  bool spokenMark = false;  // `mark` was dictated
  bool kept = false;        // written exactly as it stands (a "literal" word, a number)
};

// Whether the next word takes a capital after `mark`: after a sentence end or a line break.
inline bool endsSentence(const std::string& mark) {
  return mark.starts_with('.') || mark.starts_with('?') || mark.starts_with('!') ||
         mark.find('\n') != std::string::npos;
}

}  // namespace vorel::linuxplatform
