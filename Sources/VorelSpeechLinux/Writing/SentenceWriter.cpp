#include "SentenceWriter.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "SpokenMarks.h"
#include "WrittenNumbers.h"

namespace vorel::linuxplatform {
namespace {

bool alwaysCapital(std::string_view word) {
  static const std::set<std::string_view> names = {
      "i",        "i'm",    "i'll",      "i've",    "i'd",      "monday",   "tuesday", "wednesday",
      "thursday", "friday", "saturday",  "sunday",  "january",  "february", "april",   "june",
      "july",     "august", "september", "october", "november", "december"};
  return names.contains(word);
}

std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
  return word;
}

std::vector<SpokenWord> wordsOf(std::string_view text) {
  std::vector<SpokenWord> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back({std::string(text.substr(at, end - at)), 0, 0});
    at = end + 1;
  }
  return words;
}

}  // namespace

SentenceWriter::SentenceWriter(Spellings spellings, const PunctuationModel& model,
                               PunctuationWeights weights)
    : spellings_(std::move(spellings)), model_(model), weights_(weights) {}

bool SentenceWriter::isQuestion(double endedAsQuestion, std::string_view first,
                                std::string_view second) const {
  // How a sentence opens tells a question far better than its last words do ("have you ...",
  // "why do ..."): those only lean it one way or the other.
  GapOdds opened = model_.ending(first, second);
  double prior = model_.prior()[3] / model_.prior()[2];
  return std::log(opened[3] / opened[2]) +
             weights_.questionEndWeight * std::log(endedAsQuestion / prior) >
         0;
}

Gap SentenceWriter::decide(std::string_view a, std::string_view b, std::string_view c,
                           std::string_view d, int pauseMs, std::string_view first,
                           std::string_view second, std::size_t sentenceWords) const {
  if (pauseMs < 0) {
    // The end of the audio ends the sentence, a question or not by how it opened and ended;
    // unless its last words leave it open ("the weather was cold but"): audio cut off
    // mid-sentence is not written as a sentence.
    GapOdds ended = model_.after(a, b);
    if (ended[2] + ended[3] < weights_.endOfAudioAtLeast) return Gap::none;
    return isQuestion(ended[3] / ended[2], first, second) ? Gap::question : Gap::end;
  }
  GapOdds left = model_.after(a, b);
  std::array<double, gapKinds> score;
  for (std::size_t k = 0; k < gapKinds; ++k) score[k] = std::log(left[k]);
  if (!c.empty()) {
    GapOdds right = model_.before(c, d);
    for (std::size_t k = 0; k < gapKinds; ++k) {
      score[k] += std::log(right[k]) - std::log(model_.prior()[k]);
    }
  }
  double pauseS = pauseMs / 1000.0;
  double endPause = weights_.endPerS * (pauseS - weights_.endPauseS);
  if (sentenceWords > 0) {
    endPause += weights_.lengthWeight * std::log(model_.endAtLength(sentenceWords));
  }
  score[2] += endPause;
  score[3] += endPause;
  // A longer pause makes a comma likelier only up to where it begins to tell of a sentence end.
  score[1] += weights_.commaPerS * (std::min(pauseS, weights_.endPauseS) - weights_.commaPauseS);
  double top = *std::max_element(score.begin(), score.end()), total = 0;
  GapOdds odds;
  for (std::size_t k = 0; k < gapKinds; ++k) total += odds[k] = std::exp(score[k] - top);
  for (double& p : odds) p /= total;
  if (pauseMs > 0 && odds[2] + odds[3] >= weights_.endAtLeast) {
    return isQuestion(odds[3] / odds[2], first, second) ? Gap::question : Gap::end;
  }
  if (odds[1] >= weights_.commaAtLeast) return Gap::comma;
  return Gap::none;
}

void SentenceWriter::punctuate(std::vector<WrittenWord>& words) {
  bool dictated =
      std::any_of(words.begin(), words.end(), [](const WrittenWord& w) { return w.spokenMark; });
  bool opening = atStart_;
  for (std::size_t at = 0; at < words.size(); ++at) {
    WrittenWord& word = words[at];
    if (word.text.empty()) continue;
    if (opening) {
      first_ = word.text;
      second_.clear();
      sentenceWords_ = 0;
    } else if (sentenceWords_ == 1) {
      second_ = word.text;
    }
    ++sentenceWords_;
    opening = false;
    before_ = std::exchange(previous_, word.text);
    if (!dictated && word.mark.empty()) {
      std::string_view c, d;
      if (at + 1 < words.size()) c = words[at + 1].text;
      if (at + 2 < words.size()) d = words[at + 2].text;
      switch (
          decide(before_, previous_, c, d, word.pauseAfterMs, first_, second_, sentenceWords_)) {
        case Gap::none:
          break;
        case Gap::comma:
          word.mark = ",";
          break;
        case Gap::end:
          word.mark = ".";
          break;
        case Gap::question:
          word.mark = "?";
          break;
      }
    }
    if (endsSentence(word.mark)) opening = true;
  }
}

std::string SentenceWriter::spelt(const WrittenWord& word, bool sentenceStart) const {
  if (word.kept) return sentenceStart ? capitalised(word.text) : word.text;
  if (auto known = spellings_.find(word.text); known != spellings_.end()) {
    // A spelling with capitals of its own ("iPhone") stands as it is, even first.
    bool own = std::any_of(known->second.begin(), known->second.end(),
                           [](char c) { return c >= 'A' && c <= 'Z'; });
    return sentenceStart && !own ? capitalised(known->second) : known->second;
  }
  return sentenceStart || alwaysCapital(word.text) ? capitalised(word.text) : word.text;
}

void SentenceWriter::append(std::string& text, const WrittenWord& word, bool& sentenceStart) const {
  if (!word.text.empty()) {
    if (!text.empty() && !text.ends_with('\n')) text += ' ';
    text += spelt(word, sentenceStart);
    sentenceStart = false;
  }
  text += word.mark;
  if (endsSentence(word.mark)) sentenceStart = true;
}

std::vector<std::string> SentenceWriter::write(const std::vector<SpokenWord>& spoken) {
  std::size_t phrases = 0;
  for (const auto& word : spoken) phrases = std::max(phrases, word.phrase + 1);
  std::vector<std::string> texts(phrases);
  if (spoken.empty()) return texts;

  std::vector<WrittenWord> words = takeSpokenMarks(spoken);
  // A mark said first in an utterance belongs to the words before it; after a mark the model
  // gave them, the writer's own stands in for it only where it adds a line break.
  if (!words.empty() && words.front().text.empty() && endedByModel_) {
    std::string& mark = words.front().mark;
    mark.erase(0, mark.find('\n'));
    if (mark.empty()) words.erase(words.begin());
  }
  punctuate(words);
  writeNumbers(words);

  bool start = atStart_;
  for (const auto& word : words) append(texts[word.phrase], word, start);
  atStart_ = start;
  for (auto& text : texts) carryLineBreak(text);
  auto last = std::find_if(words.rbegin(), words.rend(),
                           [](const WrittenWord& w) { return !w.text.empty() || !w.mark.empty(); });
  if (last != words.rend()) endedByModel_ = !last->mark.empty() && !last->spokenMark;
  return texts;
}

void SentenceWriter::carryLineBreak(std::string& text) {
  // A phrase's text is taken without the blanks and line breaks at its ends, so a line break
  // dictated after its last word opens the next text that has words (a paragraph over a line).
  std::size_t opening = text.find_first_not_of('\n');
  if (opening == std::string::npos) {
    if (text.size() > lineBreak_.size()) lineBreak_ = text;
    text.clear();
    return;
  }
  if (opening > lineBreak_.size()) lineBreak_ = text.substr(0, opening);
  std::size_t closing = text.find_last_not_of('\n') + 1;
  std::string after = text.substr(closing);
  text = lineBreak_ + text.substr(opening, closing - opening);
  lineBreak_ = after;
}

std::string SentenceWriter::preview(std::string_view text) const {
  std::vector<WrittenWord> words = takeSpokenMarks(wordsOf(text));
  writeNumbers(words);
  std::string written;
  bool start = atStart_;
  for (const auto& word : words) append(written, word, start);
  return written;
}

}  // namespace vorel::linuxplatform
