/*
 * Each final utterance has its pause set on its last word and is written by the SentenceWriter
 * into its results before they go to the sink; provisional text is only previewed, which leaves
 * the writer's state alone.
 */
#include "TranscriptStage.h"

#include <utility>

namespace vorel::linuxplatform {

TranscriptStage::TranscriptStage(Sink sink, Spellings spellings)
    : sink_(std::move(sink)), writer_(std::move(spellings)) {}

void TranscriptStage::final(std::vector<TranscriptionResult> results, std::vector<SpokenWord> words,
                            int pauseMs) {
  if (!words.empty()) words.back().pauseAfterMs = pauseMs;
  auto texts = writer_.write(words);
  for (std::size_t r = 0; r < results.size(); ++r) {
    // Results past the utterance's largest phrase number keep the text they came with.
    if (r < texts.size()) results[r].text = std::move(texts[r]);
    sink_(std::move(results[r]));
  }
}

void TranscriptStage::provisional(TranscriptionResult heard, bool afterResults) {
  heard.text = writer_.preview(heard.text);
  // Outside the moment right after results, every provisional text goes on, even an unchanged or
  // empty one.
  bool news = !afterResults || (!heard.text.empty() && heard.text != shown_);
  shown_ = heard.text;
  if (news) sink_(std::move(heard));
}

}  // namespace vorel::linuxplatform
