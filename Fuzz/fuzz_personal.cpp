// The writer's text, which is anything a file holds: read as words, then modelled; and its
// words, as the recogniser would hear them with the writer's spellings, written as text.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "NgramEstimator.h"
#include "PersonalText.h"
#include "SentenceWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorel::linuxplatform;
  std::string text(reinterpret_cast<const char*>(data), size);
  bool isUtf8Text = isText(text);
  SpellingCounts counts;
  auto sentences = sentencesOf(text, &counts);
  for (const auto& sentence : sentences) {
    if (sentence.empty()) std::abort();
    for (const auto& word : sentence) {
      // A word is one dictionary token: something, no blank, no upper-case ASCII, valid UTF-8.
      if (word.empty() || word.find_first_of(" \t\r\n\f") != std::string::npos) std::abort();
      for (char c : word) {
        if (c >= 'A' && c <= 'Z') std::abort();
      }
      if (isUtf8Text && !isText(word)) std::abort();
    }
  }
  // Heard as utterances (a sentence each, the pauses taken from the bytes), with every spelling
  // the text holds: each utterance gives a text for each of its phrases, as UTF-8 as the text.
  Spellings spellings;
  for (const auto& [word, forms] : counts.written) spellings[word] = forms.begin()->first;
  SentenceWriter writer(spellings);
  std::size_t at = 0;
  for (const auto& sentence : sentences) {
    std::vector<SpokenWord> heard;
    for (const auto& word : sentence) {
      int pause = size ? static_cast<int>(data[at++ % size]) * 8 - 100 : 0;
      heard.push_back({word, std::max(pause, 0), heard.size() / 5});
    }
    heard.back().pauseAfterMs = size ? static_cast<int>(data[at++ % size]) * 8 - 1 : -1;
    auto texts = writer.write(heard);
    if (texts.size() != heard.back().phrase + 1) std::abort();
    for (const auto& written : texts) {
      if (isUtf8Text && !isText(written)) std::abort();
    }
    if (isUtf8Text && !isText(writer.preview(sentence.front()))) std::abort();
  }
  std::string arpa = estimateArpa(sentences);
  if (sentences.empty() != arpa.empty()) std::abort();
  // Every probability written is a number no greater than 0 (log10), every backoff finite.
  std::istringstream lines(arpa);
  bool inGrams = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with("-grams:")) {
      inGrams = true;
      continue;
    }
    if (line.empty() || line[0] == '\\') continue;
    if (!inGrams) continue;
    char* end = nullptr;
    double p = std::strtod(line.c_str(), &end);
    if (end == line.c_str() || !(p <= 0) || !std::isfinite(p)) std::abort();
    auto tab = line.rfind('\t');
    if (tab != std::string::npos && tab > static_cast<std::size_t>(end - line.c_str())) {
      double backoff = std::strtod(line.c_str() + tab + 1, nullptr);
      if (!std::isfinite(backoff)) std::abort();
    }
  }
  return 0;
}
