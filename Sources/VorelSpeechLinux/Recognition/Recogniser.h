// Recognition of a 16 kHz 16-bit mono stream into timed results: the pipeline that wires the
// front end, the utterance finder, the PocketSphinx decoders, the decoder pool and the
// transcript stage after it.
//
// PocketSphinx's own silence removal drops frames, so its frame numbers drift off the audio
// timeline. The recogniser therefore finds utterances itself, with an energy detector over 10 ms
// frames, and hands PocketSphinx only the utterances (with a little audio around them) with its
// silence removal off: word frames then count from the utterance's first sample, whose place on
// the timeline is known. Utterances end at pauses (long ones at shorter pauses), and none is
// longer than ten seconds, so final text comes while people talk.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Decoder.h"
#include "DecoderPool.h"
#include "FrontEnd.h"
#include "ListenConfig.h"
#include "ModelFiles.h"
#include "SpeechPlatform.h"
#include "TranscriptStage.h"
#include "UtteranceFinder.h"

namespace vorel::linuxplatform {

class Recogniser {
 public:
  static constexpr int sampleRate = ListenConfig::sampleRate;
  using Sink = std::function<void(TranscriptionResult)>;

  // Loads the model; fails with a readable reason. Utterances are decoded whole, by up to
  // `decoders` decoders at once; with provisional results, the text of an open utterance comes
  // from a running decode as it is spoken.
  static std::expected<std::unique_ptr<Recogniser>, PlatformError> open(
      const ModelFiles& model, bool provisionalResults, Sink sink, int decoders = 1,
      const ListenConfig& config = {}, Spellings spellings = {});
  // The same pipeline over decoders given (a test's stand-ins): with provisional results when
  // `running` is given, decoding utterances whole on `whole` alone.
  static std::unique_ptr<Recogniser> make(std::unique_ptr<RunningDecoder> running,
                                          std::unique_ptr<UtteranceDecoder> whole, Sink sink,
                                          const ListenConfig& config = {});
  ~Recogniser();
  Recogniser(const Recogniser&) = delete;
  Recogniser& operator=(const Recogniser&) = delete;

  // Decodes more audio; results reach the sink as utterances end (and, with provisional results,
  // as the provisional text of an open utterance changes).
  void feed(std::span<const std::int16_t> samples);
  // Ends an open utterance and waits until every result has been delivered.
  void flush();
  // Hears utterances that start from now on through the transform of the model's means in
  // `transform` (a channel's adaptation); those already open or decoded keep what they had.
  void adaptChannel(std::filesystem::path transform) { transform_ = std::move(transform); }
  // Samples fed so far: the position on the audio timeline.
  std::int64_t position() const { return position_; }

 private:
  Recogniser(const ListenConfig& config, std::unique_ptr<RunningDecoder> running,
             std::vector<std::unique_ptr<UtteranceDecoder>> loaded, int most,
             DecoderPool::Factory make, Sink sink, Spellings spellings);

  void takeSamples(std::span<const std::int16_t> samples);
  void takeFrame(std::span<const std::int16_t> frame);
  void handle(std::vector<UtteranceEvent> events);
  void reportProvisional();

  const ListenConfig config_;
  std::unique_ptr<RunningDecoder> running_;  // live text of an open utterance; none for files
  TranscriptStage stage_;                    // after the pool, which calls it
  std::unique_ptr<DecoderPool> pool_;        // destroyed before the stage
  Denoiser denoiser_;
  SpeechDetector detector_;
  UtteranceFinder finder_;

  std::vector<std::int16_t> partialFrame_;  // samples short of a whole frame
  std::int64_t position_ = 0;               // samples fed
  std::filesystem::path transform_;         // for utterances opened from now on
  std::filesystem::path runningTransform_;  // what the running decode was adapted to

  // Provisional text: the words of the running decode that lie in the open utterance (by
  // their middles), after those carried over from a running decode started again at a cut.
  std::string runningText(std::int64_t from, std::int64_t to);  // from `from` to `to` samples
  std::string openText();
  std::int64_t runningStart_ = 0;  // where the running decode's audio starts, in samples
  std::int64_t runningFed_ = 0;    // how much of it it has had
  std::string carried_;
  bool cutBefore_ = false;  // the utterance just opened goes on from one cut off
  std::string lastProvisional_;
  std::int64_t lastProvisionalFrame_ = 0;
};

}  // namespace vorel::linuxplatform
