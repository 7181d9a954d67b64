// The transcript stage over words given as text, for tuning its weights on scripts whose pauses
// are known: each line of standard input is an utterance, "PAUSE_MS word word ..." (the pause
// after it; -1 at the end), and the written text comes out as one line. The weights, in the
// order of PunctuationWeights, may be given as arguments.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "SentenceWriter.h"

int main(int argc, char** argv) {
  using namespace vorel::linuxplatform;
  PunctuationWeights weights;
  double* fields[] = {&weights.endPauseS,         &weights.endPerS,     &weights.commaPauseS,
                      &weights.commaPerS,         &weights.endAtLeast,  &weights.commaAtLeast,
                      &weights.questionEndWeight, &weights.lengthWeight};
  for (int i = 1; i < argc && i <= 8; ++i) *fields[i - 1] = std::atof(argv[i]);
  SentenceWriter writer({}, PunctuationModel::english(), weights);
  std::string line, text;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    int pause = 0;
    in >> pause;
    std::vector<SpokenWord> words;
    for (std::string word; in >> word;) words.push_back({word, 0, 0});
    if (words.empty()) continue;
    words.back().pauseAfterMs = pause;
    for (const auto& phrase : writer.write(words)) {
      if (!phrase.empty()) text += (text.empty() ? "" : " ") + phrase;
    }
  }
  std::cout << text << "\n";
}
