// The writer's own text for a locale: plain UTF-8 files (*.txt) in a folder of their own, read
// as sentences of words spelt the way the recogniser's dictionary spells them.
//
// Only regular files named *.txt directly in the folder are read, never through a link; a file
// that is not UTF-8 text, cannot be read, or would take the text past `largestText` is skipped
// and said so. Reading never fails: the worst case is no text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Utf8Text.h"

namespace vorel::linuxplatform {

struct PersonalFile {
  std::string name;
  std::size_t words = 0;    // as written: a number, a time or "Dr." is one word
  std::size_t tooLong = 0;  // "words" left out as longer than any word
};

struct PersonalText {
  std::vector<PersonalFile> files;                  // by name
  std::vector<std::vector<std::string>> sentences;  // lower-case words
  std::vector<std::string> skipped;                 // "<name>: <why>"
  // Words the writer spells other than in lower case inside sentences ("rathmines" as
  // "Rathmines", "iphone" as "iPhone", "cafe" as "café"): each the way they write it at least
  // four times in five, and more than once.
  std::unordered_map<std::string, std::string> spellings;
  std::string digest;  // of the names and content read
  std::size_t words() const;
};

// Longer "words" (in bytes) are no words.
inline constexpr std::size_t longestWord = 40;

// At most this much text is read, all files together.
inline constexpr std::size_t largestText = 20 << 20;

PersonalText readPersonalText(const std::filesystem::path& folder);

// Text as sentences of dictionary words: lower case, numbers, ordinals, times and a few
// abbreviations read out as words ("2024" "twenty twenty four", "3rd" "third", "Dr." "doctor").
// The spellings other than lower case of words (lower case) inside sentences, and how often.
struct SpellingCounts {
  std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> written;
  // Each accented word without its accents (foldedToAscii), worked out once however often it is
  // written.
  std::unordered_map<std::string, std::string> folded;
  const std::string& foldOf(const std::string& word);
};
// The words of a text as written, and the "words" left out as longer than any word (40 bytes).
struct TextTally {
  std::size_t written = 0;
  std::size_t tooLong = 0;
};
std::vector<std::vector<std::string>> sentencesOf(std::string_view text,
                                                  SpellingCounts* counts = nullptr,
                                                  TextTally* tally = nullptr);

}  // namespace vorel::linuxplatform
