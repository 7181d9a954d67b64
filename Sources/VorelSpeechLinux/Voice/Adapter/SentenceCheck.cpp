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
// How much speech a recording may hold beyond its text's words, in frames of 10 ms. The search
// aligns extra speech as pauses between the words, or stretches a word over it: four sentences
// read under the first one's text, or 24 s of speech under "fox", were taken before. Allowed:
// a second of speech-loud frames among the pauses (a cough, a breath, and the words a voice far
// from the model is aligned with poorly: espeak-ng read slowly put up to 1.3 s there) and half
// the words' own, and 0.3 s of speech a phone (three times slow speech) and a second more in
// all. Of the 40 prompts read by eight voices (flite's four, one with noise, one through 8 kHz;
// espeak-ng's en-us and en-gb-x-rp slowed) and LibriVox's five readings, none is refused.
constexpr std::size_t mostSpeechInPauses = 100;
constexpr std::size_t mostSpeechPerPhone = 30;
constexpr std::size_t mostSpeechBesides = 100;

}  // namespace

std::vector<std::string> sentenceWords(std::string_view text) {
  std::vector<std::string> words;
  for (auto& sentence : sentencesOf(text)) {
    for (auto& word : sentence) words.push_back(std::move(word));
  }
  return words;
}

std::expected<std::unique_ptr<SentenceCheck>, std::string> SentenceCheck::load(
    const ModelFiles& general, const std::string& voice) {
  err_set_logfp(nullptr);
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", general.acousticModel.c_str(), "-dict",
                  general.dictionary.c_str(), "-remove_silence", "no", "-beam", alignmentBeam,
                  "-pbeam", alignmentBeam, "-wbeam", alignmentBeam, nullptr);
  if (!config) return std::unexpected(std::string("the recogniser's settings were refused"));
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);
  if (!ps) return std::unexpected(std::string("the recogniser could not load the model"));
  std::unique_ptr<SentenceCheck> check(new SentenceCheck(ps, voice));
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
    bool known = phones != nullptr;
    ckd_free(phones);
    if (known || std::find(unknown.begin(), unknown.end(), word) != unknown.end()) continue;
    if (!phonemiser_) phonemiser_ = Phonemiser::open(voice_);
    // The first reading the recogniser takes (one of phones it has).
    for (const auto& reading : wordReadings(phonemiser_.get(), word)) {
      if (ps_add_word(ps_, word.c_str(), reading.c_str(), TRUE) >= 0) {
        known = true;
        break;
      }
    }
    if (!known) unknown.push_back(word);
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
    verdict.reason = std::string("the recogniser cannot read the word") +
                     (unknown.size() > 1 ? "s " : " ") + list;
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
  if (aligned) {
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg; seg = ps_seg_next(seg)) {
      int start = 0, end = 0;
      ps_seg_frames(seg, &start, &end);
      const char* word = ps_seg_word(seg);
      std::string name = word ? word : "";
      bool filler =
          name.empty() || name.front() == '<' || name.front() == '+' || name.front() == '[';
      verdict.aligned.push_back({name, start, end + 1, !filler});
    }
  }
  if (!aligned || *aligned < lowestFit) {
    verdict.reason = "it does not sound like the sentence";
    return verdict;
  }
  if (auto more = speechBeyondText(features, verdict.aligned)) {
    verdict.reason = *more;
    return verdict;
  }
  verdict.accepted = true;
  return verdict;
}

std::optional<std::string> SentenceCheck::speechBeyondText(std::span<const float> features,
                                                           const std::vector<Aligned>& aligned) {
  // Loudness is the first cepstrum (log energy); speech is what lies above the middle of the
  // recording's quiet (its tenth percentile) and its words' median.
  std::size_t frames = features.size() / cepstraPerFrame;
  if (frames == 0) return std::nullopt;
  auto loudness = [&](std::size_t frame) { return features[frame * cepstraPerFrame]; };
  std::vector<float> all(frames), words;
  for (std::size_t f = 0; f < frames; ++f) all[f] = loudness(f);
  std::size_t phones = 0;
  for (const auto& stretch : aligned) {
    if (!stretch.isWord) continue;
    for (int f = stretch.start; f < stretch.end && f < static_cast<int>(frames); ++f) {
      words.push_back(loudness(static_cast<std::size_t>(f)));
    }
    std::string word = stretch.word.substr(0, stretch.word.find('('));
    if (char* read = ps_lookup_word(ps_, word.c_str())) {
      std::string_view reading(read);
      phones += static_cast<std::size_t>(std::count(reading.begin(), reading.end(), ' ')) + 1;
      ckd_free(read);
    }
  }
  if (words.empty()) return std::nullopt;
  auto percentile = [](std::vector<float>& values, std::size_t percent) {
    auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() * percent / 100);
    std::nth_element(values.begin(), at, values.end());
    return *at;
  };
  float quiet = percentile(all, 10), spoken = percentile(words, 50);
  float speechAbove = quiet + (spoken - quiet) / 2;
  std::size_t speech = 0, inPauses = 0, wordFrames = words.size();
  for (const auto& stretch : aligned) {
    for (int f = stretch.start; f < stretch.end && f < static_cast<int>(frames); ++f) {
      if (loudness(static_cast<std::size_t>(f)) <= speechAbove) continue;
      ++speech;
      if (!stretch.isWord) ++inPauses;
    }
  }
  if (inPauses > mostSpeechInPauses + wordFrames / 2 ||
      speech > mostSpeechBesides + mostSpeechPerPhone * phones) {
    return "it holds more speech than its text says: the text must be all that was said, and "
           "only that";
  }
  return std::nullopt;
}

}  // namespace vorel::linuxplatform
