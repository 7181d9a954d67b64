#include "Transcript.h"

#include <algorithm>

#include "ListenConfig.h"

namespace vorel::linuxplatform {

std::vector<std::pair<std::size_t, std::size_t>> phrases(
    const std::vector<std::pair<int, int>>& words, int longest) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  std::size_t first = 0;
  while (first < words.size()) {
    std::size_t past = first + 1;  // the first word that does not fit
    while (past < words.size() && words[past].second - words[first].first <= longest) ++past;
    std::size_t cut = past;
    if (past < words.size()) {
      // The widest pause between two words, up to the one before the first that does not
      // fit; the later of equals.
      int widest = -1;
      for (std::size_t w = first + 1; w <= past; ++w) {
        int pause = words[w].first - words[w - 1].second;
        if (pause >= widest) {
          widest = pause;
          cut = w;
        }
      }
    }
    found.emplace_back(first, cut);
    first = cut;
  }
  return found;
}

UtteranceResults utteranceResults(const std::vector<RecognisedWord>& words, std::int64_t start,
                                  std::int64_t samples, int longest) {
  if (words.empty()) return {{{"", {sampleTime(start), sampleTime(samples)}, true}}, {}};
  // The last frame may be padding past the audio: never report beyond it.
  auto sample = [&](int frame) {
    return start + std::min(samples, std::int64_t{frame} * ListenConfig::frameSamples);
  };
  std::vector<std::pair<int, int>> frames;
  for (const auto& word : words) frames.emplace_back(word.first, word.past);
  UtteranceResults found;
  for (auto [first, past] : phrases(frames, longest)) {
    for (std::size_t w = first; w < past; ++w) {
      int pause =
          w + 1 < words.size() ? (words[w + 1].first - words[w].past) * ListenConfig::frameMs : 0;
      found.words.push_back({words[w].spelling, std::max(pause, 0), found.results.size()});
    }
    std::int64_t from = sample(words[first].first), to = sample(words[past - 1].past);
    found.results.push_back({"", {sampleTime(from), sampleTime(to - from)}, true});
  }
  return found;
}

}  // namespace vorel::linuxplatform
