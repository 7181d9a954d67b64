#include "LinuxPlatform.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "AudioFiles.h"
#include "Bandwidth.h"
#include "ChannelAdaptation.h"
#include "Installer.h"
#include "LinuxServiceLevel.h"
#include "Locales.h"
#include "ModelCheck.h"
#include "PersonalModel.h"
#include "Recogniser.h"
#include "SoxrConverter.h"
#include "VoiceAdaptation.h"
#include "VoiceFit.h"
#include "VoiceFolder.h"

namespace vorel::linuxplatform {
namespace {

const AudioFormat analyzerFormat{CommonFormat::int16, Recogniser::sampleRate, 1, true};

// A live session's channel is judged once this much of it was speech.
constexpr double liveChannelJudgedSpeechSeconds = 3;

// Runs the decoder over a whole file (on the caller's thread) or over live input (on a thread
// of its own), delivering results into the transcriber's queue.
class RealAnalyzer final : public Analyzer {
 public:
  RealAnalyzer(std::shared_ptr<const ModelStore> store, std::shared_ptr<Transcriber> transcriber)
      : store_(std::move(store)), transcriber_(std::move(transcriber)) {}

  ~RealAnalyzer() override {
    cancelled_ = true;
    if (live_.joinable()) {
      live_.request_stop();
      live_.join();
    }
  }

  std::expected<std::optional<MediaTime>, PlatformError> analyzeSequence(AudioFile& file) override {
    auto model = prepareModel();
    if (!model) return std::unexpected(model.error());
    // The recogniser opens once the channel is known: the file's first seconds are measured and
    // kept, then decoded with what fits the channel.
    BandwidthMeter meter;
    std::vector<std::int16_t> heard;
    std::expected<void, PlatformError> opened;
    auto openForChannel = [&] {
      // The user's own voice adaptation only where it suits this recording better.
      if (model->enrolled() && !enrolmentFits(model->general, model->files.adaptedMeans, heard)) {
        model->files.adaptedMeans.clear();
      }
      opened = openDecoder(*model, meter.channel());
      if (opened) recogniser_->feed(heard);
      heard = {};
      return opened.has_value();
    };
    auto read = file.read(Recogniser::sampleRate, [&](std::span<const std::int16_t> block) {
      if (cancelled_) return false;
      if (recogniser_) {
        recogniser_->feed(block);
        return true;
      }
      meter.add(block);
      heard.insert(heard.end(), block.begin(), block.end());
      return meter.seconds() < BandwidthMeter::fileJudgedSeconds || openForChannel();
    });
    if (!opened) return std::unexpected(opened.error());
    if (!read) return std::unexpected(read.error());
    if (cancelled_) return std::unexpected(cancelledError());
    if (!recogniser_ && !openForChannel()) return std::unexpected(opened.error());
    if (recogniser_->position() == 0) return std::optional<MediaTime>{};
    return std::optional<MediaTime>{
        MediaTime::make(recogniser_->position(), Recogniser::sampleRate)};
  }

  std::expected<void, PlatformError> finalizeAndFinish(MediaTime) override {
    return finishResults();
  }

  std::expected<void, PlatformError> finalizeAndFinishThroughEndOfInput() override {
    if (live_.joinable()) live_.join();  // it ends once the input has ended and been decoded
    return finishResults();
  }

  void cancelAndFinishNow() override {
    cancelled_ = true;
    transcriber_->queue()->end();
  }

  std::expected<void, PlatformError> start(std::shared_ptr<Channel<AnalyzerInput>> input) override {
    auto model = prepareModel();
    if (!model) return std::unexpected(model.error());
    if (auto opened = openDecoder(*model, AudioChannel::wideband); !opened) {
      return std::unexpected(opened.error());
    }
    // Live speech is heard at once, through the model as it is; once enough of it tells a
    // narrow channel, what is said from then on is heard through that channel's adaptation.
    // Until then the channel is measured over the last half minute at most, so a long silence
    // costs neither memory nor time.
    live_ = std::jthread([this, input, model = std::move(*model)](std::stop_token stop) {
      std::stop_callback wake(stop, [&] { input->finish(); });
      BandwidthMeter meter;
      bool judged = model.enrolled();
      while (auto buffer = input->pop()) {
        if (cancelled_) break;
        const PcmBuffer& pcm = buffer->buffer;
        std::span samples(pcm.int16.data(), pcm.frameLength);
        if (!judged) {
          if (meter.seconds() >= BandwidthMeter::fileJudgedSeconds) meter = BandwidthMeter();
          meter.add(samples);
          if (meter.speechSeconds() >= liveChannelJudgedSpeechSeconds) {
            judged = true;
            if (auto narrowband = transformFor(model, meter.channel())) {
              recogniser_->adaptChannel(*narrowband);
            }
          }
        }
        recogniser_->feed(samples);
      }
    });
    return {};
  }

 private:
  static PlatformError cancelledError() { return {"the speech engine's analysis was cancelled"}; }

  // What a request decodes with, whatever the channel.
  struct RequestModel {
    ModelFiles general;
    ModelFiles files;  // with the writer's words and the user's voice
    Spellings spellings;
    bool enrolled() const { return !files.adaptedMeans.empty(); }
  };

  std::expected<RequestModel, PlatformError> prepareModel() {
    const std::string& locale = transcriber_->locale();
    auto model = store_->installedModel(locale);
    if (!model) {
      return std::unexpected(
          PlatformError{"the speech engine has no model installed for " + locale});
    }
    if (auto loads = proveLoadable(*model, store_->proofFolder()); !loads) {
      return std::unexpected(PlatformError{"the speech engine cannot load the model for " + locale +
                                           " (" + loads.error() + ")"});
    }
    // The writer's own words, when they have given their text: never a reason to fail, and
    // never a wait (a text not learnt yet is learnt beside this request, for the next ones).
    // Their text also says how they spell their words, learnt or not yet.
    PersonalModel personal =
        withPersonalWords(*store_, locale, *model, {LearnOptions::Building::inBackground});
    RequestModel request{*model, personal.model, std::move(personal.text.spellings)};
    // The model adapted to the user's voice, when they enrolled: checked, and otherwise left out
    // (the client's status says why), never a reason to fail.
    auto voice = voiceFor(store_->voiceFolder(locale), *model);
    if (voice.adaptation) request.files.adaptedMeans = voice.adaptation->means;
    return request;
  }

  // The adaptation of `channel` for the request's model: none for a wide channel, nor where
  // the user's own enrolment is in use, nor where the one shipped cannot be used (made for
  // another model), which leaves the model as it is.
  static std::optional<std::filesystem::path> transformFor(const RequestModel& model,
                                                           AudioChannel channel) {
    if (channel != AudioChannel::narrowband) return std::nullopt;
    auto transform = narrowbandTransform(model.general, model.enrolled());
    if (!transform) return std::nullopt;
    return *transform;
  }

  std::expected<void, PlatformError> openDecoder(RequestModel& model, AudioChannel channel) {
    ModelFiles files = model.files;
    files.channelTransform = transformFor(model, channel).value_or(std::filesystem::path());
    auto queue = transcriber_->queue();
    // A file's utterances are decoded on every core; live speech comes no faster than it is
    // spoken, and one recogniser keeps up with it beside the one giving the running text.
    bool live = transcriber_->mode() == TranscriberMode::live;
    int decoders = live ? 1
                        : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                     ListenConfig::mostFileDecoders);
    auto recogniser = Recogniser::open(
        files, live, [queue](TranscriptionResult result) { queue->push(std::move(result)); },
        decoders, {}, std::move(model.spellings));
    if (!recogniser) return std::unexpected(recogniser.error());
    recogniser_ = std::move(*recogniser);
    return {};
  }

  std::expected<void, PlatformError> finishResults() {
    if (cancelled_) return std::unexpected(cancelledError());
    if (recogniser_) recogniser_->flush();
    transcriber_->queue()->end();
    return {};
  }

  std::shared_ptr<const ModelStore> store_;
  std::shared_ptr<Transcriber> transcriber_;
  std::unique_ptr<Recogniser> recogniser_;
  std::atomic<bool> cancelled_{false};
  std::jthread live_;
};

}  // namespace

LinuxSpeechPlatform::LinuxSpeechPlatform(ModelStore store)
    : store_(std::make_shared<const ModelStore>(std::move(store))) {}

OperatingSystemVersion LinuxSpeechPlatform::operatingSystemVersion() const {
  return linuxServiceLevel;
}

std::vector<std::string> LinuxSpeechPlatform::supportedLocales() {
  return store_->offeredLocales();
}

std::optional<std::string> LinuxSpeechPlatform::supportedLocale(const std::string& equivalentTo) {
  return equivalentLocale(equivalentTo, store_->offeredLocales());
}

std::string LinuxSpeechPlatform::currentLocale() {
  return currentLocaleFromEnvironment();
}

std::shared_ptr<Transcriber> LinuxSpeechPlatform::makeTranscriber(const std::string& locale,
                                                                  TranscriberMode mode) {
  return std::make_shared<Transcriber>(locale, mode);
}

std::shared_ptr<Analyzer> LinuxSpeechPlatform::makeAnalyzer(
    std::shared_ptr<Transcriber> transcriber) {
  return std::make_shared<RealAnalyzer>(store_, std::move(transcriber));
}

std::optional<AudioFormat> LinuxSpeechPlatform::bestAvailableAudioFormat(const Transcriber&) {
  return analyzerFormat;
}

AssetStatus LinuxSpeechPlatform::assetStatus(const Transcriber& transcriber) {
  const std::string& locale = transcriber.locale();
  if (store_->installedModel(locale)) return AssetStatus::installed;
  if (store_->installing(locale)) return AssetStatus::downloading;
  if (store_->catalogEntry(locale)) return AssetStatus::supported;
  return AssetStatus::unsupported;
}

std::expected<std::unique_ptr<InstallationRequest>, PlatformError>
LinuxSpeechPlatform::installationRequest(const Transcriber& transcriber) {
  const std::string& locale = transcriber.locale();
  if (store_->installedModel(locale)) return std::unique_ptr<InstallationRequest>();
  if (auto entry = store_->catalogEntry(locale)) {
    return std::make_unique<ModelInstallation>(store_, std::move(*entry));
  }
  return std::unexpected(
      PlatformError{"the speech engine offers no download for " + transcriber.locale()});
}

std::expected<std::shared_ptr<AudioFile>, PlatformError> LinuxSpeechPlatform::openAudioFile(
    const std::string& path) {
  auto file = SoundFile::open(path);
  if (!file) return std::unexpected(file.error());
  return std::shared_ptr<AudioFile>(std::move(*file));
}

std::unique_ptr<AudioConverter> LinuxSpeechPlatform::makeConverter(const AudioFormat& from,
                                                                   const AudioFormat& to) {
  return SoxrConverter::make(from, to);
}

}  // namespace vorel::linuxplatform
