/*
 * Turns digit strings and abbreviations into the English words they are read with, appending each
 * word to the caller's vector. cardinalWords splits a value into millions, thousands and hundreds
 * by recursion, and below100 spells what is left from the header's tables. numberWords chooses
 * between a digit-by-digit, year or cardinal reading, and ordinalWords and timeWords are built
 * from the same pieces.
 */
#include "SpokenNumbers.h"

#include <array>

namespace vorel::linuxplatform {
namespace {

// n must be below 100. From 20 up it gives the tens word, then the ones word only when that is not
// zero, so 40 is "forty" and 47 is "forty seven".
void below100(unsigned n, std::vector<std::string>& out) {
  if (n < 20) {
    out.emplace_back(numberOnes[n]);
  } else {
    out.emplace_back(numberTens[n / 10]);
    if (n % 10) out.emplace_back(numberOnes[n % 10]);
  }
}

struct Abbreviation {
  const char* written;  // lower case, without its full stop
  const char* read;
};
constexpr Abbreviation abbreviations[] = {
    {"dr", "doctor"},      {"mr", "mister"}, {"mrs", "missus"},   {"ms", "miz"},
    {"st", "saint"},       {"mt", "mount"},  {"jr", "junior"},    {"sr", "senior"},
    {"prof", "professor"}, {"vs", "versus"}, {"etc", "et cetera"}};

}  // namespace

// Example: 1,234,567 gives "one million", then 234,567 gives "two hundred thirty four thousand
// five hundred sixty seven". Zero is "zero", but a zero remainder adds nothing, so 3000 is just
// "three thousand".
void cardinalWords(unsigned long n, std::vector<std::string>& out) {
  if (n >= 1'000'000) {
    cardinalWords(n / 1'000'000, out);
    out.emplace_back("million");
    if (n % 1'000'000) cardinalWords(n % 1'000'000, out);
  } else if (n >= 1000) {
    cardinalWords(n / 1000, out);
    out.emplace_back("thousand");
    if (n % 1000) cardinalWords(n % 1000, out);
  } else if (n >= 100) {
    out.emplace_back(numberOnes[n / 100]);
    out.emplace_back("hundred");
    if (n % 100) below100(static_cast<unsigned>(n % 100), out);
  } else {
    below100(static_cast<unsigned>(n), out);
  }
}

void numberWords(std::string_view digits, std::vector<std::string>& out) {
  if (digits.size() > 9) {  // a long code: digit by digit
    for (char c : digits) out.emplace_back(numberOnes[c - '0']);
    return;
  }
  unsigned long n = std::stoul(std::string(digits));
  // Only 1100 to 1999 and 2010 to 2099 are read as years: 1984 is "nineteen eighty four" and 1900
  // is "nineteen hundred". 2005 is not in either range, so it is read as a cardinal, "two thousand
  // five".
  bool year = digits.size() == 4 && ((n >= 1100 && n < 2000) || (n >= 2010 && n < 2100));
  if (year && n % 100 == 0) {
    below100(static_cast<unsigned>(n / 100), out);
    out.emplace_back("hundred");
  } else if (year) {
    below100(static_cast<unsigned>(n / 100), out);
    // 1905 is "nineteen oh five".
    if (n % 100 < 10) out.emplace_back("oh");
    below100(static_cast<unsigned>(n % 100), out);
  } else {
    cardinalWords(n, out);
  }
}

void timeWords(unsigned long hours, unsigned minutes, std::vector<std::string>& out) {
  cardinalWords(hours, out);
  // Whole hours add nothing, so 10:00 is "ten", and minutes 1 to 9 get "oh", so 10:05 is "ten oh
  // five".
  if (minutes > 0 && minutes < 10) out.emplace_back("oh");
  if (minutes > 0) below100(minutes % 100, out);
}

void ordinalWords(unsigned long n, std::vector<std::string>& out) {
  // Round hundreds, and anything from a thousand up, put "th" on the last cardinal word: 300 is
  // "three hundredth", and 0 is "zeroth".
  if (n % 100 == 0 || n >= 1000) {
    cardinalWords(n, out);
    out.back() += "th";
    return;
  }
  // 121 gives "one hundred", and then 21 is read as "twenty first".
  if (n >= 100) {
    cardinalWords(n / 100 * 100, out);
    n %= 100;
  }
  if (n < 20) {
    out.emplace_back(numberOnesOrdinal[n]);
  } else if (n % 10 == 0) {
    out.emplace_back(numberTensOrdinal[n / 10]);
  } else {
    out.emplace_back(numberTens[n / 10]);
    out.emplace_back(numberOnesOrdinal[n % 10]);
  }
}

std::optional<std::string_view> abbreviationRead(std::string_view lowerCase) {
  for (const auto& a : abbreviations) {
    // The match is exact, so the caller must pass lower case without the full stop.
    if (lowerCase == a.written) return a.read;
  }
  return std::nullopt;
}

}  // namespace vorel::linuxplatform
