#include "SentenceCheck.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include <algorithm>

#include "PersonalText.h"
#include "VoiceFolder.h"

namespace vorel::linuxplatform {
namespace {

// The audio a frame of features is made from, at 16 kHz.
constexpr std::size_t samplesPerFrame = 160;
// The beams of the alignment: wide, since a voice far from the model scores poorly all along the
// right path, which the recogniser's own beams (1e-48) prune away: with espeak-ng's en-us, 3 of
// 5 prompts read did not align at 1e-48, and all 12 at 1e-200.
constexpr const char* alignmentBeam = "1e-200";

}  // namespace

std::vector<std::string> sentenceWords(std::string_view text) {
  std::vector<std::string> words;
  for (auto& sentence : sentencesOf(text)) {
    for (auto& word : sentence) words.push_back(std::move(word));
  }
  return words;
}

std::expected<std::unique_ptr<SentenceCheck>, std::string> SentenceCheck::load(
    const ModelFiles& general) {
  err_set_logfp(nullptr);
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", general.acousticModel.c_str(), "-dict",
                  general.dictionary.c_str(), "-remove_silence", "no", "-beam", alignmentBeam,
                  "-pbeam", alignmentBeam, "-wbeam", alignmentBeam, nullptr);
  if (!config) return std::unexpected(std::string("the recogniser's settings were refused"));
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  if (!ps) return std::unexpected(std::string("the recogniser could not load the model"));
  std::unique_ptr<SentenceCheck> check(new SentenceCheck(ps));
  if (fe_get_output_size(ps_get_fe(ps)) != cepstraPerFrame) {
    return std::unexpected("the model's features are not " + std::to_string(cepstraPerFrame) +
                           " cepstra");
  }
  return check;
}

SentenceCheck::~SentenceCheck() {
  ps_free(ps_);
}

std::vector<float> SentenceCheck::features(std::span<const std::int16_t> samples) {
  fe_t* fe = ps_get_fe(ps_);
  int width = fe_get_output_size(fe);
  std::size_t capacity = samples.size() / samplesPerFrame + 4;
  std::vector<mfcc_t> storage(capacity * static_cast<std::size_t>(width));
  std::vector<mfcc_t*> rows(capacity);
  for (std::size_t i = 0; i < capacity; ++i) rows[i] = storage.data() + i * width;
  fe_start_utt(fe);
  const std::int16_t* next = samples.data();
  std::size_t left = samples.size();
  std::size_t made = 0;
  while (left > 0 && made < capacity) {
    auto room = static_cast<int32>(capacity - made);
    std::size_t before = left;
    if (fe_process_frames(fe, &next, &left, rows.data() + made, &room, nullptr) < 0) break;
    made += static_cast<std::size_t>(room);
    if (left == before && room == 0) break;
  }
  int32 last = 0;
  if (made < capacity) {
    fe_end_utt(fe, rows[made], &last);
    made += static_cast<std::size_t>(last);
  } else {
    std::vector<mfcc_t> spare(static_cast<std::size_t>(width));
    fe_end_utt(fe, spare.data(), &last);
  }
  storage.resize(made * static_cast<std::size_t>(width));
  return {storage.begin(), storage.end()};
}

std::vector<std::string> SentenceCheck::unknownWords(std::string_view text) {
  std::vector<std::string> unknown;
  for (const auto& word : sentenceWords(text)) {
    char* phones = ps_lookup_word(ps_, word.c_str());
    if (!phones && std::find(unknown.begin(), unknown.end(), word) == unknown.end()) {
      unknown.push_back(word);
    }
    ckd_free(phones);
  }
  return unknown;
}

std::optional<double> SentenceCheck::alignedScore(std::span<const float> features) {
  std::size_t frames = features.size() / cepstraPerFrame;
  std::vector<mfcc_t> copy(features.begin(), features.end());
  std::vector<mfcc_t*> rows(frames);
  for (std::size_t i = 0; i < frames; ++i) rows[i] = copy.data() + i * cepstraPerFrame;
  if (frames == 0 || ps_start_utt(ps_) != 0) return std::nullopt;
  bool fed = ps_process_cep(ps_, rows.data(), static_cast<int>(frames), FALSE, TRUE) >= 0;
  if (ps_end_utt(ps_) != 0 || !fed) return std::nullopt;
  int32 score = 0;
  // The search gives no words when no path through the whole sentence survived its beams.
  const char* words = ps_get_hyp(ps_, &score);
  if (!words || !*words) return std::nullopt;
  return static_cast<double>(score) / static_cast<double>(frames);
}

SentenceCheck::Verdict SentenceCheck::check(std::span<const float> features, std::string_view text,
                                            double lowestFit) {
  Verdict verdict;
  auto words = sentenceWords(text);
  if (words.empty()) {
    verdict.reason = "its text has no words to read";
    return verdict;
  }
  if (auto unknown = unknownWords(text); !unknown.empty()) {
    std::string list;
    for (const auto& word : unknown) list += (list.empty() ? "" : ", ") + word;
    verdict.reason = "the recogniser does not know the words " + list;
    return verdict;
  }
  std::string grammar = "#JSGF V1.0;\ngrammar sentence;\npublic <sentence> =";
  for (const auto& word : words) grammar += " " + word;
  grammar += ";\n";
  if (ps_set_jsgf_string(ps_, "sentence", grammar.c_str()) != 0 ||
      ps_set_search(ps_, "sentence") != 0) {
    verdict.reason = "the recogniser could not read the sentence";
    return verdict;
  }
  auto aligned = alignedScore(features);
  if (aligned) verdict.fit = *aligned;
  if (!aligned || *aligned < lowestFit) {
    verdict.reason = "it does not sound like the sentence";
    return verdict;
  }
  verdict.accepted = true;
  return verdict;
}

}  // namespace vorel::linuxplatform
