#include "PunctuationModel.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace vorel::linuxplatform {

extern const std::string_view englishPunctuationText;  // PunctuationData.cpp

namespace {

// How much a context's own counts weigh against the shorter context's odds: a context seen
// this often is trusted as much as the one it backs off to.
constexpr double backOffWeight = 16;

GapOdds smoothed(const std::array<double, gapKinds>& counts, const GapOdds& base) {
  double total = 0;
  for (double c : counts) total += c;
  GapOdds odds;
  for (std::size_t k = 0; k < gapKinds; ++k) {
    odds[k] = (counts[k] + backOffWeight * base[k]) / (total + backOffWeight);
  }
  return odds;
}

// A line's words, "a b", and its four counts; nothing when it is not such a line.
struct Line {
  std::string_view words;
  std::array<double, gapKinds> counts;
};
std::optional<Line> readLine(std::string_view line) {
  Line read;
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (first == 0 || second == std::string_view::npos || second == first + 1) return std::nullopt;
  read.words = line.substr(0, second);
  std::string_view rest = line.substr(second + 1);
  for (std::size_t k = 0; k < gapKinds; ++k) {
    unsigned long value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{} || end == rest.data()) return std::nullopt;
    read.counts[k] = static_cast<double>(value);
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    bool last = k + 1 == gapKinds;
    if (last ? !rest.empty() : !rest.starts_with(' ')) return std::nullopt;
    if (!last) rest.remove_prefix(1);
  }
  return read;
}

}  // namespace

const PunctuationModel& PunctuationModel::english() {
  static const PunctuationModel model = parse(englishPunctuationText).value_or(PunctuationModel{});
  return model;
}

std::optional<PunctuationModel> PunctuationModel::parse(std::string_view text) {
  PunctuationModel model;
  Counts all{}, endings{};
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (line.empty() || line.front() == '#') continue;
    // "K a b n0 n1 n2 n3"
    if (line.size() < 2 || line[1] != ' ') return std::nullopt;
    auto read = readLine(line.substr(2));
    if (!read) return std::nullopt;
    Table* table = nullptr;
    switch (line[0]) {
      case 'L':
        table = &model.after_;
        if (read->words.starts_with("- ")) {
          for (std::size_t k = 0; k < gapKinds; ++k) all[k] += read->counts[k];
        }
        break;
      case 'R':
        table = &model.before_;
        break;
      case 'S':
        table = &model.ending_;
        if (read->words.ends_with(" -")) {
          for (std::size_t k = 0; k < gapKinds; ++k) endings[k] += read->counts[k];
        }
        break;
      case 'N': {
        // After the n-th word of a sentence: how often sentences go on and end there, kept as
        // the rate of ending until all is read.
        unsigned long words = 0;
        std::string_view n = read->words.substr(0, read->words.find(' '));
        auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), words);
        if (error != std::errc{} || end != n.data() + n.size() || words == 0 ||
            words >= model.endAtLength_.size()) {
          return std::nullopt;
        }
        const Counts& c = read->counts;
        model.endAtLength_[words] = (c[1] + 1) / (c[0] + c[1] + 2);
        continue;
      }
      default:
        return std::nullopt;
    }
    // Looked up by halves: each kind's lines must come in order.
    if (!table->empty() && readLine(table->back())->words >= read->words) return std::nullopt;
    table->push_back(line.substr(2));
  }
  auto normalised = [](const Counts& counts) {
    double total = 0;
    for (double c : counts) total += c;
    GapOdds odds;
    for (std::size_t k = 0; k < gapKinds; ++k) odds[k] = (counts[k] + 1) / (total + gapKinds);
    return odds;
  };
  model.prior_ = normalised(all);
  model.endingPrior_ = normalised(endings);
  double ending = model.prior_[2] + model.prior_[3];
  for (double& rate : model.endAtLength_) rate = rate > 0 ? rate / ending : 1;
  return model;
}

std::optional<PunctuationModel::Counts> PunctuationModel::find(const Table& table,
                                                               std::string_view a,
                                                               std::string_view b) {
  std::string key(a.empty() ? "-" : a);
  key += ' ';
  key += b.empty() ? "-" : b;
  // Compared as text, "a b" comes before "a b2" and "ab c" alike: the blank sorts before every
  // character of a word.
  auto words = [](std::string_view line) { return readLine(line)->words; };
  auto at = std::lower_bound(
      table.begin(), table.end(), key,
      [&](std::string_view line, const std::string& k) { return words(line) < k; });
  if (at == table.end() || words(*at) != key) return std::nullopt;
  return readLine(*at)->counts;
}

GapOdds PunctuationModel::lookUp(const Table& table, std::string_view a, std::string_view b,
                                 bool leftWord, const GapOdds& base) const {
  auto single = leftWord ? find(table, {}, b) : find(table, a, {});
  GapOdds odds = single ? smoothed(*single, base) : base;
  if ((leftWord ? a : b).empty()) return odds;
  auto pair = find(table, a, b);
  return pair ? smoothed(*pair, odds) : odds;
}

double PunctuationModel::timesSeen(std::string_view word) const {
  if (word.empty()) return 0;
  auto counts = find(after_, {}, word);
  if (!counts) return 0;
  double total = 0;
  for (double c : *counts) total += c;
  return total;
}

double PunctuationModel::endAtLength(std::size_t words) const {
  return endAtLength_[std::min(words, endAtLength_.size() - 1)];
}

GapOdds PunctuationModel::after(std::string_view a, std::string_view b) const {
  return lookUp(after_, a, b, /*leftWord=*/true, prior_);
}

GapOdds PunctuationModel::before(std::string_view c, std::string_view d) const {
  return lookUp(before_, c, d, /*leftWord=*/false, prior_);
}

GapOdds PunctuationModel::ending(std::string_view a, std::string_view b) const {
  return lookUp(ending_, a, b, /*leftWord=*/false, endingPrior_);
}

}  // namespace vorel::linuxplatform
