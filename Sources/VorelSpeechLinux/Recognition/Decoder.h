// Everything PocketSphinx: loading a model (one load at a time, the library's log off),
// decoding an utterance whole, a running decode for the text of an utterance still being
// spoken, and the trial run that proves a model loads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ModelFiles.h"
#include "Transcript.h"

struct ps_decoder_s;

namespace vorel::linuxplatform {

// What decodes an utterance whole: a decoder, or a test's stand-in for one.
class UtteranceDecoder {
 public:
  virtual ~UtteranceDecoder() = default;
  // The utterance's words, normalised over all of it as the model asks; nothing when the
  // recogniser failed.
  virtual std::optional<std::vector<RecognisedWord>> decodeWhole(
      std::span<const std::int16_t> utterance) = 0;
  // Hears what it decodes from now on through the transform of the model's means in
  // `transform` (MLLR, as PocketSphinx reads it); false, and nothing changed, when it cannot.
  virtual bool adapt(const std::filesystem::path& transform) = 0;
};

// What gives the provisional text of speech still going on: a running decode, normalised as it
// goes, whose words are timed from the first sample added since `begin`; or a test's stand-in.
class RunningDecoder {
 public:
  virtual ~RunningDecoder() = default;
  virtual void begin() = 0;
  virtual void add(std::span<const std::int16_t> samples) = 0;
  virtual std::vector<RecognisedWord> provisionalWords() = 0;
  virtual void end() = 0;
  // As UtteranceDecoder::adapt, between a decode's end and the next begin.
  virtual bool adapt(const std::filesystem::path& transform) = 0;
};

// One loaded PocketSphinx decoder.
class Decoder final : public UtteranceDecoder, public RunningDecoder {
 public:
  // `running`: for a running decode (begin, add, provisionalWords, end) alone.
  static std::unique_ptr<Decoder> load(const ModelFiles& model, bool running = false);
  // How well the model fits some audio: the acoustic score of its best path, per frame, as
  // the library scores it (higher fits better); nothing when it cannot load or decode. Only
  // models that share their variances compare: the same model with other means.
  static std::optional<double> fit(const ModelFiles& model, std::span<const std::int16_t> audio);
  // Loads the model and decodes half a second of near silence with it; whether that worked.
  // Damaged models can end the process instead: run this in a child process (see ModelCheck).
  static bool trialRun(const ModelFiles& model);
  ~Decoder() override;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::optional<std::vector<RecognisedWord>> decodeWhole(
      std::span<const std::int16_t> utterance) override;
  // The same for an utterance given as the model's features (see VoiceFolder).
  std::optional<std::vector<RecognisedWord>> decodeFeatures(std::span<const float> features);

  void begin() override;
  void add(std::span<const std::int16_t> samples) override;
  std::vector<RecognisedWord> provisionalWords() override;
  void end() override;
  bool adapt(const std::filesystem::path& transform) override;

 private:
  explicit Decoder(ps_decoder_s* ps) : ps_(ps) {}
  std::vector<RecognisedWord> words();

  ps_decoder_s* ps_;
  bool running_ = false;
};

}  // namespace vorel::linuxplatform
