#include "Recogniser.h"

#include <algorithm>

#include "PersonalMix.h"

namespace vorel::linuxplatform {

std::expected<std::unique_ptr<Recogniser>, PlatformError> Recogniser::open(
    const ModelFiles& model, bool provisionalResults, Sink sink, int decoders,
    const ListenConfig& config, Spellings spellings) {
  // Live text needs a recogniser of its own beside the one that decodes utterances whole: load
  // both at once. It decodes with the general language model alone: mixed with the writer's
  // own, decoding is much slower, and the live text would take the time the finals need.
  std::unique_ptr<Decoder> running, whole;
  ModelFiles general = withoutPersonalModel(model);
  {
    std::jthread second;
    if (provisionalResults) {
      second = std::jthread([&] { running = Decoder::load(general, /*running=*/true); });
    }
    whole = Decoder::load(model);
  }
  if (!whole || (provisionalResults && !running)) {
    return std::unexpected(PlatformError{"the speech engine could not load the model in " +
                                         model.acousticModel.parent_path().string()});
  }
  std::vector<std::unique_ptr<UtteranceDecoder>> loaded;
  loaded.push_back(std::move(whole));
  return std::unique_ptr<Recogniser>(new Recogniser(
      config, std::move(running), std::move(loaded), std::max(decoders, 1),
      [model]() -> std::unique_ptr<UtteranceDecoder> { return Decoder::load(model); },
      std::move(sink), std::move(spellings)));
}

std::unique_ptr<Recogniser> Recogniser::make(std::unique_ptr<RunningDecoder> running,
                                             std::unique_ptr<UtteranceDecoder> whole, Sink sink,
                                             const ListenConfig& config) {
  std::vector<std::unique_ptr<UtteranceDecoder>> loaded;
  loaded.push_back(std::move(whole));
  return std::unique_ptr<Recogniser>(new Recogniser(config, std::move(running), std::move(loaded),
                                                    1, nullptr, std::move(sink), {}));
}

Recogniser::Recogniser(const ListenConfig& config, std::unique_ptr<RunningDecoder> running,
                       std::vector<std::unique_ptr<UtteranceDecoder>> loaded, int most,
                       DecoderPool::Factory make, Sink sink, Spellings spellings)
    : config_(config),
      running_(std::move(running)),
      stage_(std::move(sink), std::move(spellings)),
      // A file waits for the decoders, a few utterances a decoder ahead at most. Live, the
      // running decode never waits for them: how far behind they may fall is the session's to
      // say.
      pool_(std::make_unique<DecoderPool>(
          std::move(loaded), most, std::move(make),
          DecoderPool::Output{[this](UtteranceResults results, int pauseMs) {
                                stage_.final(std::move(results.results), std::move(results.words),
                                             pauseMs);
                              },
                              [this](TranscriptionResult heard, bool afterResults) {
                                stage_.provisional(std::move(heard), afterResults);
                              }},
          running_ ? 0
                   : ListenConfig::fileUtterancesAheadPerDecoder * static_cast<std::size_t>(most))),
      denoiser_(config_, /*lookBack=*/!running_),
      detector_(config_),
      finder_(config_) {}

Recogniser::~Recogniser() = default;

void Recogniser::feed(std::span<const std::int16_t> samples) {
  position_ += static_cast<std::int64_t>(samples.size());
  finder_.setAudioLength(position_);
  takeSamples(denoiser_.process(samples));
  if (finder_.open() && running_) {
    // The running decode takes the audio in blocks of the same size however it arrived, so that
    // the same audio streamed in any pieces reads alike. Past a cut it goes on where it was:
    // the open utterance then starts before what it has had. A pause is given to it only once
    // speech resumes after it: the one that ends the utterance, never (its words are out).
    auto block = static_cast<std::size_t>(ListenConfig::samples(config_.decodeBlockMs));
    auto utterance = finder_.utterance();
    auto quiet = ListenConfig::samples(finder_.quietFrames() * ListenConfig::frameMs);
    auto heard = static_cast<std::int64_t>(utterance.size()) -
                 std::max<std::int64_t>(quiet - ListenConfig::samples(config_.runningPauseMs), 0);
    auto at = static_cast<std::size_t>(
        std::max<std::int64_t>(runningStart_ + runningFed_ - finder_.utteranceStart(), 0));
    bool added = false;
    while (heard >= static_cast<std::int64_t>(at + block)) {
      running_->add(utterance.subspan(at, block));
      at += block;
      runningFed_ += static_cast<std::int64_t>(block);
      added = true;
    }
    // Its words change only with what it is given; the same text again only now and then.
    if (added || finder_.framesSeen() - lastProvisionalFrame_ >=
                     ListenConfig::frames(config_.repeatProvisionalMs)) {
      reportProvisional();
    }
  }
}

namespace {

// Words joined by one blank.
void appendWords(std::string& text, const std::string& more) {
  if (!more.empty()) text += (text.empty() ? "" : " ") + more;
}

}  // namespace

std::string Recogniser::runningText(std::int64_t from, std::int64_t to) {
  std::string text;
  for (const auto& word : running_->provisionalWords()) {
    std::int64_t middle =
        runningStart_ + std::int64_t{word.first + word.past} * ListenConfig::frameSamples / 2;
    if (middle >= from && middle < to) appendWords(text, word.spelling);
  }
  return text;
}

std::string Recogniser::openText() {
  std::string text = carried_;
  appendWords(text, runningText(finder_.utteranceStart(), INT64_MAX));
  return text;
}

void Recogniser::takeSamples(std::span<const std::int16_t> samples) {
  constexpr std::size_t frameSamples = ListenConfig::frameSamples;
  while (!samples.empty()) {
    std::size_t take = std::min(frameSamples - partialFrame_.size(), samples.size());
    partialFrame_.insert(partialFrame_.end(), samples.begin(), samples.begin() + take);
    samples = samples.subspan(take);
    if (partialFrame_.size() == frameSamples) {
      takeFrame(partialFrame_);
      partialFrame_.clear();
    }
  }
}

void Recogniser::takeFrame(std::span<const std::int16_t> frame) {
  handle(finder_.take(frame, detector_.isSpeech(frame)));
}

void Recogniser::handle(std::vector<UtteranceEvent> events) {
  int longestPhrase = ListenConfig::frames(config_.longestPhraseMs);
  for (auto& event : events) {
    switch (event.kind) {
      case UtteranceEvent::Kind::opened:
        lastProvisional_.clear();
        // After a cut the running decode goes on (it has heard past the cut already), unless
        // it has gone on long enough: then it starts again from what it has had, and the words
        // it found past the cut stay shown.
        if (running_ &&
            (!cutBefore_ || runningFed_ >= ListenConfig::samples(config_.longestRunningS * 1000))) {
          carried_ = cutBefore_ ? openText() : std::string();
          running_->end();
          // The speech that opened the utterance ends its audio so far: the running decode
          // hears it with a little of what came before, not all that is kept before it.
          auto before = static_cast<std::int64_t>(finder_.utterance().size()) -
                        ListenConfig::samples(config_.runningLeadMs);
          runningStart_ = cutBefore_ ? runningStart_ + runningFed_
                                     : event.start + std::max<std::int64_t>(before, 0);
          runningFed_ = 0;
          if (transform_ != runningTransform_ && running_->adapt(transform_)) {
            runningTransform_ = transform_;
          }
          running_->begin();
        }
        cutBefore_ = false;
        break;
      case UtteranceEvent::Kind::closed: {
        lastProvisionalFrame_ = finder_.framesSeen();
        std::optional<std::string> shown;
        if (running_ && event.cut) {
          // What the running decode heard before the cut is this utterance's; what it heard
          // past it, the next one's.
          std::int64_t cut = event.start + event.heard;
          shown = carried_;
          appendWords(*shown, runningText(event.start, cut));
          carried_.clear();
        }
        cutBefore_ = event.cut;
        pool_->decode({event.start, std::move(event.audio), longestPhrase, event.heard,
                       event.pauseMs, event.pauseGoesOn, std::move(shown), transform_});
        break;
      }
      case UtteranceEvent::Kind::paused:
        pool_->pauseEnded(event.pauseMs);
        break;
      case UtteranceEvent::Kind::quiet:
        pool_->deliver({"", {sampleTime(event.start), sampleTime(0)}, true});
        lastProvisionalFrame_ = finder_.framesSeen();
        break;
    }
  }
}

void Recogniser::reportProvisional() {
  std::string text = openText();
  std::int64_t frames = finder_.framesSeen();
  if (text == lastProvisional_ &&
      frames - lastProvisionalFrame_ < ListenConfig::frames(config_.repeatProvisionalMs)) {
    return;
  }
  pool_->provisional(text, finder_.utteranceStart(), frames * ListenConfig::frameSamples);
  lastProvisional_ = text;
  lastProvisionalFrame_ = frames;
}

void Recogniser::flush() {
  takeSamples(denoiser_.rest());
  if (!partialFrame_.empty()) {
    // The last few milliseconds: pad them to a whole frame of silence so nothing is lost.
    partialFrame_.resize(ListenConfig::frameSamples, 0);
    takeFrame(partialFrame_);
    partialFrame_.clear();
  }
  handle(finder_.finish());
  pool_->drain();
}

}  // namespace vorel::linuxplatform
