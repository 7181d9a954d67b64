#include "PunctuationModel.h"

#include <charconv>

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

std::string key(std::string_view a, std::string_view b) {
  std::string k(a.empty() ? "-" : a);
  k += ' ';
  k += b.empty() ? "-" : b;
  return k;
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
    std::array<std::string_view, 7> fields;
    std::size_t count = 0;
    while (!line.empty() && count < fields.size()) {
      std::size_t blank = std::min(line.find(' '), line.size());
      fields[count++] = line.substr(0, blank);
      line = blank == line.size() ? std::string_view{} : line.substr(blank + 1);
    }
    if (count != fields.size() || !line.empty() || fields[0].size() != 1) return std::nullopt;
    Counts counts;
    for (std::size_t k = 0; k < gapKinds; ++k) {
      std::string_view field = fields[3 + k];
      unsigned long value = 0;
      auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
      if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
      counts[k] = static_cast<double>(value);
    }
    std::string name = key(fields[1], fields[2]);
    switch (fields[0][0]) {
      case 'L':
        model.after_[name] = counts;
        if (fields[1] == "-") {
          for (std::size_t k = 0; k < gapKinds; ++k) all[k] += counts[k];
        }
        break;
      case 'R':
        model.before_[name] = counts;
        break;
      case 'N': {
        unsigned long words = 0;
        auto [end, error] =
            std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), words);
        if (error != std::errc{} || end != fields[1].data() + fields[1].size() || words == 0 ||
            words >= model.endAtLength_.size()) {
          return std::nullopt;
        }
        // Going on and ending after that word: kept as the rate of ending, until all is read.
        model.endAtLength_[words] = (counts[1] + 1) / (counts[0] + counts[1] + 2);
        break;
      }
      case 'S':
        model.ending_[name] = counts;
        if (fields[2] == "-") {
          for (std::size_t k = 0; k < gapKinds; ++k) endings[k] += counts[k];
        }
        break;
      default:
        return std::nullopt;
    }
  }
  auto normalised = [](const Counts& counts) {
    double total = 0;
    for (double c : counts) total += c;
    GapOdds odds;
    for (std::size_t k = 0; k < gapKinds; ++k) odds[k] = (counts[k] + 1) / (total + gapKinds);
    return odds;
  };
  model.prior_ = normalised(all);
  double ending = model.prior_[2] + model.prior_[3];
  for (double& rate : model.endAtLength_) rate = rate > 0 ? rate / ending : 1;
  model.endingPrior_ = normalised(endings);
  return model;
}

GapOdds PunctuationModel::lookUp(const Table& table, std::string_view a, std::string_view b,
                                 bool leftWord, const GapOdds& base) const {
  // The one word nearest the gap: `b` after a word, `a` before one.
  auto single = table.find(leftWord ? key({}, b) : key(a, {}));
  GapOdds odds = single == table.end() ? base : smoothed(single->second, base);
  if ((leftWord ? a : b).empty()) return odds;
  auto pair = table.find(key(a, b));
  return pair == table.end() ? odds : smoothed(pair->second, odds);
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
