// How English text is punctuated, counted from a corpus (see punctuation-en.source): at a gap
// between two words, how often nothing, a comma, a sentence end or a question mark stands there,
// by the words before the gap, by the words after it, and (for the end) by how the sentence
// opened. Built into the program; looked up where it lies, in its sorted lines, never copied.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::linuxplatform {

// What stands in the gap after a word.
enum class Gap { none = 0, comma = 1, end = 2, question = 3 };
inline constexpr std::size_t gapKinds = 4;
using GapOdds = std::array<double, gapKinds>;  // a probability for each Gap, summing to 1

class PunctuationModel {
 public:
  // The model built into the program (English).
  static const PunctuationModel& english();
  // Reads a model's text, which must outlive it; nothing when it is not one (each kind's lines
  // sorted by their words, as scripts/punctuation-model.py writes them).
  static std::optional<PunctuationModel> parse(std::string_view text);

  // After the words `a` `b` (`a` empty when `b` is the first known).
  GapOdds after(std::string_view a, std::string_view b) const;
  // Before the words `c` `d` (`d` empty when `c` is the last known).
  GapOdds before(std::string_view c, std::string_view d) const;
  // At the end of a sentence that opened with `a` `b`.
  GapOdds ending(std::string_view a, std::string_view b) const;
  // Over all gaps.
  const GapOdds& prior() const { return prior_; }
  // How often the word was seen in the counted text (0 when it was not counted).
  double timesSeen(std::string_view word) const;
  // How often a sentence ends after its `words`-th word, against how often one ends at a gap
  // of any sentence: above 1 where sentences of that length are common.
  double endAtLength(std::size_t words) const;

 private:
  using Counts = std::array<double, gapKinds>;
  // A kind's lines, each "a b n0 n1 n2 n3" (without the kind), sorted by "a b".
  using Table = std::vector<std::string_view>;
  // The counts of "a b" in `table`, if it holds them.
  static std::optional<Counts> find(const Table& table, std::string_view a, std::string_view b);
  // The odds of "a b", backed off to those of the one word nearest the gap ("- b" after a
  // word, "a -" before one), and from there to `base`.
  GapOdds lookUp(const Table& table, std::string_view a, std::string_view b, bool leftWord,
                 const GapOdds& base) const;

  Table after_, before_, ending_;
  GapOdds prior_{};
  std::array<double, 41> endAtLength_{};  // by sentence length so far, 1 where unknown
  GapOdds endingPrior_{};
};

}  // namespace vorel::linuxplatform
