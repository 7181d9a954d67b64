#include "Decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <mutex>

#include "ListenConfig.h"
#include "PersonalMix.h"
#include "VoiceFolder.h"

namespace vorel::linuxplatform {
namespace {

bool isWord(const char* word) {
  std::string_view w(word);
  return !w.empty() && w != "<s>" && w != "</s>" && w != "<sil>" && w.front() != '[' &&
         !w.starts_with("++") && w != "<unk>";
}

std::string spelling(const char* word) {
  std::string_view w(word);
  auto alternative = w.find('(');
  return std::string(w.substr(0, alternative));
}

ps_decoder_t* loadDecoder(const ModelFiles& model, bool running) {
  // The recogniser's log is process-wide: switched off once, and never given a log file, whose
  // opening closes the one other recognisers may be writing to at that moment.
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });
  // Loading touches more of the library's process-wide state: one load at a time.
  static std::mutex loading;
  std::lock_guard lock(loading);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(),
                                 "-lm", model.languageModel.c_str(), "-dict",
                                 model.dictionary.c_str(), "-remove_silence", "no", nullptr);
  if (!config) return nullptr;
  if (!model.adaptedMeans.empty()) cmd_ln_set_str_r(config, "-mean", model.adaptedMeans.c_str());
  if (!model.channelTransform.empty()) {
    cmd_ln_set_str_r(config, "-mllr", model.channelTransform.c_str());
  }
  if (running) {
    // The text of speech still going on: the first pass alone, its search held to the most
    // promising paths. About half the first pass's work, for the same words on the recordings
    // it was measured on; an utterance's end then costs nothing, as the second passes are off.
    cmd_ln_set_boolean_r(config, "-fwdflat", FALSE);
    cmd_ln_set_boolean_r(config, "-bestpath", FALSE);
    cmd_ln_set_int_r(config, "-maxhmmpf", ListenConfig::runningMostHmmsPerFrame);
    cmd_ln_set_int_r(config, "-maxwpf", ListenConfig::runningMostWordExitsPerFrame);
  }

  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  if (ps && !model.personalLanguageModel.empty() &&
      !mixPersonalModel(ps, model.personalLanguageModel)) {
    ps_free(ps);
    return nullptr;
  }
  return ps;
}

}  // namespace

std::unique_ptr<Decoder> Decoder::load(const ModelFiles& model, bool running) {
  ps_decoder_t* ps = loadDecoder(model, running);
  // The voice's means were checked before they were given; should they be gone since (a newer
  // adaptation replaced them), the model's own serve.
  if (!ps && !model.adaptedMeans.empty()) {
    ModelFiles unadapted = model;
    unadapted.adaptedMeans.clear();
    ps = loadDecoder(unadapted, running);
  }
  if (!ps) return nullptr;
  return std::unique_ptr<Decoder>(new Decoder(ps));
}

Decoder::~Decoder() {
  if (running_) ps_end_utt(ps_);
  ps_free(ps_);
}

bool Decoder::adapt(const std::filesystem::path& transform) {
  ps_mllr_t* mllr = ps_mllr_read(transform.c_str());
  if (!mllr) return false;
  // The decoder keeps a reference of its own; its means are transformed afresh from the
  // model's files, so adapting again never compounds.
  bool adapted = ps_update_mllr(ps_, mllr) != nullptr;
  ps_mllr_free(mllr);
  return adapted;
}

std::optional<std::vector<RecognisedWord>> Decoder::decodeWhole(
    std::span<const std::int16_t> utterance) {
  ps_start_stream(ps_);  // word frames count from the utterance's first sample
  bool decoded = ps_start_utt(ps_) == 0 &&
                 ps_process_raw(ps_, utterance.data(), utterance.size(), FALSE, TRUE) >= 0;
  decoded = ps_end_utt(ps_) == 0 && decoded;
  if (!decoded) return std::nullopt;
  return words();
}

std::optional<std::vector<RecognisedWord>> Decoder::decodeFeatures(
    std::span<const float> features) {
  std::size_t frames = features.size() / cepstraPerFrame;
  std::vector<mfcc_t> copy(features.begin(), features.begin() + frames * cepstraPerFrame);
  std::vector<mfcc_t*> rows(frames);
  for (std::size_t i = 0; i < frames; ++i) rows[i] = copy.data() + i * cepstraPerFrame;
  ps_start_stream(ps_);
  bool decoded = ps_start_utt(ps_) == 0 &&
                 ps_process_cep(ps_, rows.data(), static_cast<int>(frames), FALSE, TRUE) >= 0;
  decoded = ps_end_utt(ps_) == 0 && decoded;
  if (!decoded) return std::nullopt;
  return words();
}

std::optional<double> Decoder::fit(const ModelFiles& model, std::span<const std::int16_t> audio) {
  // The first pass alone, held to the most promising paths, as the running decode is: its best
  // path tells the fit at half the cost.
  auto decoder = load(model, /*running=*/true);
  if (!decoder || !decoder->decodeWhole(audio)) return std::nullopt;
  double score = 0;
  for (ps_seg_t* seg = ps_seg_iter(decoder->ps_); seg; seg = ps_seg_next(seg)) {
    int32 acoustic = 0, language = 0, backoff = 0;
    ps_seg_prob(seg, &acoustic, &language, &backoff);
    score += acoustic;
  }
  int frames = ps_get_n_frames(decoder->ps_);
  if (frames <= 0) return std::nullopt;
  return score / frames;
}

bool Decoder::trialRun(const ModelFiles& model) {
  auto recogniser = load(model);
  if (!recogniser) return false;
  std::vector<std::int16_t> quiet(ListenConfig::sampleRate / 2);
  for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<std::int16_t>(i % 7 * 50);
  return recogniser->decodeWhole(quiet).has_value();
}

void Decoder::begin() {
  ps_start_stream(ps_);
  ps_start_utt(ps_);
  running_ = true;
}

void Decoder::add(std::span<const std::int16_t> samples) {
  ps_process_raw(ps_, samples.data(), samples.size(), FALSE, FALSE);
  // Fed in pieces, the library normalises with the mean of what it heard before this utterance
  // until the utterance ends: a new voice is heard with the last one's mean. Updating the mean
  // as the audio comes lets the provisional text follow the voice.
  if (feat_t* feat = ps_get_feat(ps_)) cmn_live_update(feat->cmn_struct);
}

std::vector<RecognisedWord> Decoder::provisionalWords() {
  return words();
}

void Decoder::end() {
  if (running_) ps_end_utt(ps_);
  running_ = false;
}

std::vector<RecognisedWord> Decoder::words() {
  std::vector<RecognisedWord> found;
  for (ps_seg_t* seg = ps_seg_iter(ps_); seg; seg = ps_seg_next(seg)) {
    const char* word = ps_seg_word(seg);
    if (!isWord(word)) continue;
    int startFrame, endFrame;
    ps_seg_frames(seg, &startFrame, &endFrame);
    found.push_back({spelling(word), startFrame, endFrame + 1});
  }
  return found;
}

}  // namespace vorel::linuxplatform
