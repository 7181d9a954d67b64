// Punctuation and layout said as commands: "period" or "full stop", "comma", "question mark",
// "exclamation mark" or "exclamation point", "colon", "new line" and "new paragraph" become
// the marks and line breaks they name, where they are said as commands and not as words ("a
// period of calm", "the comma was wrong", "a new paragraph of the contract"). "literal" before
// one writes it as a word.
#pragma once

#include <vector>

#include "WrittenText.h"

namespace vorel::linuxplatform {

// The utterance's words with the commands among them turned into marks on the word before
// (or on an empty word opening the utterance, when it starts with one).
std::vector<WrittenWord> takeSpokenMarks(const std::vector<SpokenWord>& words);

}  // namespace vorel::linuxplatform
