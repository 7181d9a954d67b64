#include "SpokenMarks.h"

#include <array>
#include <set>
#include <string_view>

namespace vorel::linuxplatform {
namespace {

struct Command {
  std::array<std::string_view, 2> words;  // the second empty for one word
  std::string_view mark;
};

constexpr std::array<Command, 9> commands = {{
    {{"full", "stop"}, "."},
    {{"period", ""}, "."},
    {{"comma", ""}, ","},
    {{"question", "mark"}, "?"},
    {{"exclamation", "mark"}, "!"},
    {{"exclamation", "point"}, "!"},
    {{"colon", ""}, ":"},
    {{"new", "line"}, "\n"},
    {{"new", "paragraph"}, "\n\n"},
}};

// A word before that makes the command's words a noun: "a period", "the comma", "that new
// line", "the trial period".
bool makesNoun(std::string_view word) {
  static const std::set<std::string_view> words = {
      "a",       "an",      "the",   "this",  "that",   "these",  "those",  "my",
      "your",    "his",     "its",   "our",   "their",  "every",  "each",   "another",
      "one",     "first",   "last",  "next",  "same",   "whole",  "trial",  "grace",
      "waiting", "cooling", "study", "time",  "school", "of",     "which",  "what",
      "any",     "no",      "some",  "extra", "serial", "double", "single", "missing",
      "stray",   "oxford",  "lower", "upper", "entire", "full",   "such"};
  return words.contains(word);
}

// A word after that makes it one: "period of calm", "comma was wrong", "period ended".
bool continuesNoun(std::string_view word) {
  static const std::set<std::string_view> words = {
      "of",      "was",   "is",    "were",    "are",    "has",    "had",
      "have",    "will",  "would", "ended",   "ends",   "began",  "when",
      "that",    "which", "where", "between", "after",  "before", "key",
      "costume", "drama", "piece", "break",   "breaks", "cancer", "polyps"};
  return words.contains(word);
}

// The command starting at word `at`, if its words are there.
const Command* commandAt(const std::vector<SpokenWord>& words, std::size_t at) {
  for (const auto& command : commands) {
    if (words[at].word != command.words[0]) continue;
    if (command.words[1].empty()) return &command;
    if (at + 1 < words.size() && words[at + 1].word == command.words[1]) return &command;
  }
  return nullptr;
}

}  // namespace

std::vector<WrittenWord> takeSpokenMarks(const std::vector<SpokenWord>& words) {
  std::vector<WrittenWord> written;
  for (std::size_t at = 0; at < words.size(); ++at) {
    const SpokenWord& word = words[at];
    if (word.word == "literal" && at + 1 < words.size() && commandAt(words, at + 1)) {
      // "literal period": the command's words as words.
      const Command* command = commandAt(words, at + 1);
      std::size_t count = command->words[1].empty() ? 1 : 2;
      for (std::size_t w = at + 1; w <= at + count; ++w) {
        written.push_back({words[w].word, "", words[w].pauseAfterMs, words[w].phrase, false, true});
      }
      at += count;
      continue;
    }
    const Command* command = commandAt(words, at);
    if (command) {
      std::size_t count = command->words[1].empty() ? 1 : 2;
      std::size_t next = at + count;
      bool nounBefore =
          !written.empty() && !written.back().spokenMark && makesNoun(written.back().text);
      bool nounAfter = next < words.size() && continuesNoun(words[next].word);
      // Said as a command: not made a noun by its neighbours, and nothing said after it that
      // would make it part of a phrase (another mark can follow: "period new paragraph").
      if (!nounBefore && !nounAfter) {
        // Nothing to hang it on in this utterance: an empty word carries it.
        if (written.empty()) written.push_back({"", "", 0, word.phrase, false, false});
        WrittenWord& before = written.back();
        // A line break after a mark keeps both ("period new paragraph"); else the later holds.
        std::string_view mark = command->mark;
        bool lineBreak = mark.starts_with('\n');
        if (before.spokenMark && lineBreak && !before.mark.starts_with('\n')) {
          before.mark += mark;
        } else {
          before.mark = mark;
        }
        before.spokenMark = true;
        before.pauseAfterMs = words[next - 1].pauseAfterMs;
        at = next - 1;
        continue;
      }
    }
    written.push_back({word.word, "", word.pauseAfterMs, word.phrase, false, false});
  }
  return written;
}

}  // namespace vorel::linuxplatform
