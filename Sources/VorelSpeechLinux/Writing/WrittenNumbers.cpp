/*
 * Turns runs of number words into single written words in one pass over the utterance. It first
 * respells a lone "o" between number words as "oh", then tries each position in turn: a time, then
 * a year said in pairs, then a count read by Reader (below100, then below1000, then cardinal),
 * which is written as an ordinal, decimal, percentage, sum of money, day of a month or plain
 * number. replace merges the words read into one kept word, so neither Reader nor a later pass
 * reads it again. Reader stops at marks, so a number never spans one.
 */
#include "WrittenNumbers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "SpokenNumbers.h"

namespace vorel::linuxplatform {
namespace {

// A month name just before a number marks it as a day, so "december eleventh" becomes "december
// 11".
constexpr std::array<std::string_view, 12> months = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// A linear search whose index serves as the word's value; empty names never match, so a table may
// leave positions without a word.
template <std::size_t N>
std::optional<int> indexOf(const std::array<std::string_view, N>& names, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!names[i].empty() && names[i] == word) return static_cast<int>(i);
  }
  return std::nullopt;
}

// A number read from the words at [at, past).
struct Reading {
  std::int64_t value = 0;
  // One past the last word taken: numberAt resumes there and replace erases up to it.
  std::size_t past = 0;
  // Set when the last word read was an ordinal form; nothing further is added to the number after
  // one.
  bool ordinal = false;
};

// Holds the words by reference; numberAt makes a new one for each position, after any earlier
// replace has changed the vector.
class Reader {
 public:
  explicit Reader(const std::vector<WrittenWord>& words) : words_(words) {}

  // The word at `at`, if it may be read: no mark before it (inside the run) and not kept.
  std::optional<std::string_view> word(std::size_t at, std::size_t from) const {
    // `from` is the number's first word, which may follow a mark; any later word may not, so in
    // "five, six" the word "six" is not read as part of a number starting at "five".
    if (at >= words_.size() || words_[at].kept || words_[at].text.empty()) return std::nullopt;
    if (at > from && !words_[at - 1].mark.empty()) return std::nullopt;
    return std::string_view(words_[at].text);
  }

  // 1-99 (or 0 as "zero"): "seven", "fifteen", "forty", "forty two", "twenty first".
  std::optional<Reading> below100(std::size_t at, std::size_t from) const {
    auto w = word(at, from);
    if (!w) return std::nullopt;
    // Order matters: only a plain tens word may take a following 1-9, so "forty two" gives 40 + 2
    // = 42 with past at at + 2.
    if (auto n = indexOf(numberOnes, *w)) return Reading{*n, at + 1, false};
    if (auto n = indexOf(numberOnesOrdinal, *w)) return Reading{*n, at + 1, true};
    if (auto n = indexOf(numberTensOrdinal, *w)) return Reading{*n * 10, at + 1, true};
    auto t = indexOf(numberTens, *w);
    if (!t) return std::nullopt;
    if (auto next = word(at + 1, from)) {
      if (auto n = indexOf(numberOnes, *next); n && *n >= 1 && *n <= 9) {
        return Reading{*t * 10 + *n, at + 2, false};
      }
      if (auto n = indexOf(numberOnesOrdinal, *next); n && *n >= 1 && *n <= 9) {
        return Reading{*t * 10 + *n, at + 2, true};
      }
    }
    // A tens word alone, "forty", is 40.
    return Reading{*t * 10, at + 1, false};
  }

  // Up to 999: "three hundred and forty", "nine hundredth".
  std::optional<Reading> below1000(std::size_t at, std::size_t from) const {
    auto small = below100(at, from);
    if (!small) return std::nullopt;
    auto hundred = word(small->past, from);
    // An ordinal or zero ends the number, as does anything other than "hundred" or "hundredth"
    // after it.
    if (small->ordinal || small->value == 0 || small->value > 99 || !hundred) return small;
    if (*hundred == "hundredth") return Reading{small->value * 100, small->past + 1, true};
    if (*hundred != "hundred") return small;
    // "three hundred and forty": 3 becomes 300, "and" is skipped, 40 is added, and past moves
    // beyond "forty". Without a nonzero tail, past stays after "hundred" and the "and" is left as
    // a word.
    Reading reading{small->value * 100, small->past + 1, false};
    std::size_t rest = reading.past;
    if (auto a = word(rest, from); a && *a == "and") ++rest;
    if (auto tail = below100(rest, from); tail && tail->value > 0) {
      reading.value += tail->value;
      reading.past = tail->past;
      reading.ordinal = tail->ordinal;
    }
    return reading;
  }

  // Any count up to the millions: "two thousand and five", "twelve thousand three hundred".
  std::optional<Reading> cardinal(std::size_t at, std::size_t from) const {
    auto part = below1000(at, from);
    // Ordinals and zero are never scaled by thousands or millions.
    if (!part || part->ordinal || part->value == 0) return part;
    Reading reading = *part;
    std::int64_t total = 0;  // of the millions and thousands read
    // A missing scale word skips to the next scale. "twelve thousand three hundred": 12 is not
    // followed by "million", so the thousand step gives total 12000, the tail reads 300, and the
    // result is 12300.
    for (auto [scale, name, nameOrdinal] :
         {std::tuple{std::int64_t{1'000'000}, "million", "millionth"},
          std::tuple{std::int64_t{1000}, "thousand", "thousandth"}}) {
      auto next = word(reading.past, from);
      if (!next) break;
      if (*next == nameOrdinal)
        return Reading{total + reading.value * scale, reading.past + 1, true};
      if (*next != name) continue;
      total += reading.value * scale;
      std::size_t rest = reading.past + 1;
      if (auto a = word(rest, from); a && *a == "and") ++rest;
      auto tail = below1000(rest, from);
      // "two thousand" with no readable tail gives 2000, ending right after "thousand".
      if (!tail || tail->value == 0) return Reading{total, reading.past + 1, false};
      reading = *tail;
      if (reading.ordinal) break;
    }
    return Reading{total + reading.value, reading.past, reading.ordinal};
  }

 private:
  const std::vector<WrittenWord>& words_;
};

// Only numbers from 10000 up are grouped: 2019 stays "2019" and 12300 becomes "12,300".
std::string digits(std::int64_t value) {
  std::string text = std::to_string(value);
  if (value < 10000) return text;
  // For "12300" (size 5), the only insertion is at 2, which gives "12,300".
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(at, ",");
  return text;
}

std::string ordinalSuffix(std::int64_t value) {
  // 11 to 13 in the last two digits take "th" (111th, 112th); otherwise the last digit decides
  // (21st, 22nd).
  if (value % 100 >= 11 && value % 100 <= 13) return "th";
  switch (value % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

std::string twoDigits(std::int64_t value) {
  // Pads minutes and cents: 5 becomes "05".
  return (value < 10 ? "0" : "") + std::to_string(value);
}

// "oh" said for a nought, which the recogniser may also spell "o" (the same sound).
bool isNought(std::string_view word) {
  return word == "oh" || word == "o";
}

// Words after which "six thirty" reads as a time rather than as a count.
bool beforeTime(std::string_view word) {
  static const std::set<std::string_view> words = {
      "at", "by", "until", "till", "from", "around", "before", "after", "since", "about", "past"};
  return words.contains(word);
}

// Replaces [at, past) with one word written `text`.
void replace(std::vector<WrittenWord>& words, std::size_t at, std::size_t past, std::string text) {
  // Copying the first word keeps its phrase; the mark, spokenMark and pause come from the last
  // word, and they are read before the erase moves it.
  WrittenWord merged = words[at];
  merged.text = std::move(text);
  merged.mark = words[past - 1].mark;
  merged.spokenMark = words[past - 1].spokenMark;
  merged.pauseAfterMs = words[past - 1].pauseAfterMs;
  // Kept words are skipped by Reader and by later calls; SentenceWriter::spelt writes them without
  // a spelling lookup.
  merged.kept = true;
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(at) + 1,
              words.begin() + static_cast<std::ptrdiff_t>(past));
  words[at] = std::move(merged);
}

// The number starting at `at`, written, with the first word past it; nothing when there is none.
std::optional<std::pair<std::string, std::size_t>> numberAt(const std::vector<WrittenWord>& words,
                                                            std::size_t at) {
  Reader reader(words);
  auto first = reader.word(at, at);
  if (!first) return std::nullopt;
  std::string_view previous;
  // The word before only counts when no mark separates it, both for time words and for months.
  if (at > 0 && words[at - 1].mark.empty()) previous = words[at - 1].text;
  // Yields "" for a word that cannot be read, so every comparison against it fails past a mark or
  // the end.
  auto next = [&](std::size_t n) { return reader.word(n, at).value_or(""); };

  // Times: "six o'clock", "at six thirty", "at seven oh five".
  if (auto hour = indexOf(numberOnes, *first); hour && *hour >= 1 && *hour <= 12) {
    // "six o'clock" becomes "6:00" with no time word needed before it.
    if (next(at + 1) == "o'clock") return {{std::to_string(*hour) + ":00", at + 2}};
    if (beforeTime(previous)) {
      // "at seven oh five" becomes "7:05", taking three words.
      if (isNought(next(at + 1))) {
        if (auto n = indexOf(numberOnes, next(at + 2)); n && *n >= 1 && *n <= 9) {
          return {{std::to_string(*hour) + ":0" + std::to_string(*n), at + 3}};
        }
      }
      // Minutes must be 10-59: "at six thirty" becomes "6:30", while "at six five" falls through
      // to the other readings.
      if (auto minutes = reader.below100(at + 1, at);
          minutes && !minutes->ordinal && minutes->value >= 10 && minutes->value <= 59) {
        return {{std::to_string(*hour) + ":" + twoDigits(minutes->value), minutes->past}};
      }
    }
  }

  // Years said in pairs, 1510-2099: "nineteen eighty four", "twenty nineteen", "twenty oh five".
  if (auto century = reader.below100(at, at); century && !century->ordinal &&
                                              century->value >= 15 && century->value <= 20 &&
                                              century->past == at + 1) {
    // The century must be one word worth 15-20, so "twenty one" is not taken as a year; "twenty oh
    // five" becomes 2005.
    std::size_t rest = century->past;
    if (isNought(next(rest))) {
      if (auto n = indexOf(numberOnes, next(rest + 1)); n && *n >= 1 && *n <= 9) {
        return {{std::to_string(century->value * 100 + *n), rest + 2}};
      }
    }
    // "nineteen eighty four" becomes 1984, but "twenty five" (5 is below 10) and "twenty thirty
    // thousand" are left to be read as counts.
    if (auto year = reader.below100(rest, at); year && !year->ordinal && year->value >= 10 &&
                                               next(year->past) != "hundred" &&
                                               next(year->past) != "thousand") {
      return {{std::to_string(century->value * 100 + year->value), year->past}};
    }
  }

  // Anything else is read as a plain count.
  auto number = reader.cardinal(at, at);
  if (!number) return std::nullopt;
  std::int64_t value = number->value;
  std::size_t past = number->past;
  // Digits said one by one ("one oh five") that are no time or year are no count either: they
  // stay words rather than becoming "1 oh five".
  if (isNought(next(past)) && indexOf(numberOnes, next(past + 1))) return std::nullopt;
  // A number just after a month name is treated as a day when it lies in 1-31.
  bool afterMonth = indexOf(months, previous).has_value();

  if (number->ordinal) {
    // A day ordinal loses its suffix: "december eleventh" becomes "11". Elsewhere ordinals below
    // ten stay words, and larger ones get digits and a suffix, so "twenty first" becomes "21st".
    if (afterMonth && value >= 1 && value <= 31) return {{std::to_string(value), past}};
    if (value < 10) return std::nullopt;
    return {{digits(value) + ordinalSuffix(value), past}};
  }
  // Decimals: "two point five", "zero point seven five".
  if (next(past) == "point") {
    // Each word after "point" is read as one digit, with nought words as 0, until the first word
    // that is not a single digit. "zero point seven five" becomes "0.75"; the below-ten rule does
    // not apply here, so "two point five" becomes "2.5".
    std::string fraction;
    std::size_t n = past + 1;
    for (; n < words.size(); ++n) {
      auto digit = indexOf(numberOnes, next(n));
      if (isNought(next(n))) digit = 0;
      if (!digit || *digit > 9) break;
      fraction += static_cast<char>('0' + *digit);
    }
    // A "point" with no digit after it is left for the unit and plain-count checks.
    if (!fraction.empty()) {
      std::string text = digits(value) + "." + fraction;
      // "two point five percent" becomes "2.5%".
      if (next(n) == "percent") return {{text + "%", n + 1}};
      return {{text, n}};
    }
  }
  std::string_view unit = next(past);
  // Percentages are written at any size: "five percent" becomes "5%".
  if (unit == "percent") return {{digits(value) + "%", past + 1}};
  // Singular and plural names both take the sign before the digits. "twenty five dollars and fifty
  // cents" becomes "$25.50"; any of cents, cent or pence completes any currency.
  for (auto [name, single, sign] :
       {std::tuple{"dollars", "dollar", "$"}, std::tuple{"pounds", "pound", "\u00a3"},
        std::tuple{"euros", "euro", "\u20ac"}}) {
    if (unit != name && unit != single) continue;
    std::string text = sign + digits(value);
    std::size_t end = past + 1;
    if (next(end) == "and") {
      if (auto cents = reader.below100(end + 1, at);
          cents && !cents->ordinal &&
          (next(cents->past) == "cents" || next(cents->past) == "cent" ||
           next(cents->past) == "pence")) {
        return {{text + "." + twoDigits(cents->value), cents->past + 1}};
      }
    }
    // Without a cents part, the "and" stays a word after the sum.
    return {{text, end}};
  }
  if (afterMonth && value >= 1 && value <= 31) return {{std::to_string(value), past}};
  // A count below ten in prose stays a word.
  if (value < 10) return std::nullopt;
  return {{digits(value), past}};
}

}  // namespace

void writeNumbers(std::vector<WrittenWord>& words) {
  // A nought between numbers is written "oh" however the recogniser spelt it.
  for (std::size_t at = 1; at + 1 < words.size(); ++at) {
    // "o" is kept as a word only when it stays unread, as in digits said one by one, so such a run
    // reads "one oh five".
    if (words[at].text == "o" && !words[at].kept && indexOf(numberOnes, words[at - 1].text) &&
        indexOf(numberOnes, words[at + 1].text)) {
      words[at].text = "oh";
    }
  }
  for (std::size_t at = 0; at < words.size(); ++at) {
    // After a merge the vector is shorter, and the next step starts at the word after the number;
    // a position with no number moves on by one.
    if (auto number = numberAt(words, at)) replace(words, at, number->second, number->first);
  }
}

}  // namespace vorel::linuxplatform
