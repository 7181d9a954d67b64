// The real platform's locales and model store, in process.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>

#include "AudioFiles.h"
#include "Fixtures.h"
#include "FrontEnd.h"
#include "LinuxPlatform.h"
#include "Locales.h"
#include "SoxrConverter.h"
#include "SpeechEngine.h"
#include "SpeechListening.h"
#include "Transcript.h"

namespace vorel::linuxplatform {
namespace {

// Each name is paired with the BCP 47 form canonicalLocale is expected to give, or nullopt for a
// refusal. Encoding and @ suffixes are expected to go, and each subtag takes its own case, so
// zh_hans_cn becomes zh-Hans-CN. C, POSIX, the empty name, a path-like name and a name with a
// space give nothing.
TEST(Locales, RenderAsBcp47) {
  for (const auto& [name, canonical] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"en_US.UTF-8", "en-US"},
           {"en-us", "en-US"},
           {"EN_us@euro", "en-US"},
           {"zh_hans_cn", "zh-Hans-CN"},
           {"es-419", "es-419"},
           {"fr", "fr"},
           {"C", std::nullopt},
           {"POSIX", std::nullopt},
           {"", std::nullopt},
           {"../x", std::nullopt},
           {"en US", std::nullopt},
       }) {
    EXPECT_EQ(canonicalLocale(name), canonical) << name;
  }
}

TEST(Locales, EquivalentToWhatIsOffered) {
  // The order matters: en-US stands before en-GB, so a bare "en" is expected to take en-US. en-AU
  // shares an offered language but has no exact match, so it is refused.
  const std::vector<std::string> offered = {"de-DE", "en-US", "en-GB"};
  for (const auto& [asked, equivalent] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"en-US", "en-US"},
           {"en_US", "en-US"},
           {"en-us", "en-US"},
           {"en_GB.UTF-8", "en-GB"},
           {"en", "en-US"},  // a language alone takes its first offered locale
           {"de", "de-DE"},
           {"en-AU", std::nullopt},
           {"fr", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(equivalentLocale(asked, offered), equivalent) << asked;
  }
}

// A store in a folder of the test's own, with a catalog entry and a model copied in.
struct Store {
  // Everything lives under the test's scratch folder, so each Store wipes and rebuilds only its
  // own tree.
  std::filesystem::path root = testing::scratch() / "store";
  // The fields are, in order: the system model folder, userStore under root, and a list of catalog
  // files.
  ModelStore::Locations locations{
      {"/usr/share/pocketsphinx/model"}, root / "models", {root / "catalog.json"}};
  // root is removed first so that models installed, or a catalog broken, by an earlier test cannot
  // leak in. The catalog written has three entries: fr_FR with a hash in capitals, one with no
  // locale, and de-DE with no hash.
  Store() {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(locations.userStore);
    std::ofstream(root / "catalog.json")
        << R"({"models":[{"locale":"fr_FR","url":"http://127.0.0.1:9/fr.tar.gz","sha256":"AB12"},)"
        << R"({"url":"no locale"},{"locale":"de-DE","url":"http://127.0.0.1:9/de.tar.gz"}]})";
  }
  // Copies the system en-us model under another locale's folder name; the tests then treat it as
  // that locale's model, so the folder name alone decides which locale is installed.
  void installCopyAs(const std::string& locale) {
    std::filesystem::copy("/usr/share/pocketsphinx/model/en-us", locations.userStore / locale,
                          std::filesystem::copy_options::recursive);
  }
};

TEST(ModelStore, OffersSystemStoredAndCatalogedLocales) {
  Store store;
  store.installCopyAs("de-DE");
  ModelStore models(store.locations);
  // The system locale comes first, then stored ones, then catalogued ones. The catalog's fr_FR
  // appears as fr-FR, the entry with no locale is skipped, and de-DE is listed once though it is
  // both stored and catalogued.
  EXPECT_EQ(models.offeredLocales(), (std::vector<std::string>{"en-US", "de-DE", "fr-FR"}));
  EXPECT_TRUE(models.installedModel("en-US"));
  EXPECT_TRUE(models.installedModel("de-DE"));
  EXPECT_FALSE(models.installedModel("fr-FR"));
  // A path-like locale that would climb out of the user store to the system model must not count
  // as installed.
  EXPECT_FALSE(models.installedModel("../../../usr/share/pocketsphinx/model/en-us"));
  auto entry = models.catalogEntry("fr-FR");
  ASSERT_TRUE(entry);
  // The catalog holds "AB12", but the entry's hash is expected in lower case.
  EXPECT_EQ(entry->sha256, "ab12");
}

TEST(ModelStore, SaysWhyACatalogIsSkipped) {
  Store store;
  auto catalog = store.root / "catalog.json";
  // The Store's own catalog contains an entry without a locale and still reports no problem, so
  // skipping an entry is not a catalog problem.
  EXPECT_TRUE(ModelStore(store.locations).catalogProblems().empty());
  struct Case {
    std::string text;  // nothing: a folder in its place
    std::string problem;
  } cases[] = {
      {"{\"models\":[\n{\"locale\":\"fr-FR\",}\n]}", "parse error at line 2, column 19"},
      {"{\"model\":[]}", "no \"models\" list"},
      {"", "not a readable file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(catalog);
    // An empty text stands for a folder at the catalog path, which cannot be read as a file.
    if (c.text.empty()) {
      std::filesystem::create_directory(catalog);
    } else {
      std::ofstream(catalog) << c.text;
    }
    auto problems = ModelStore(store.locations).catalogProblems();
    ASSERT_EQ(problems.size(), 1u) << c.problem;
    EXPECT_TRUE(problems[0].starts_with(catalog.string() + ": ")) << problems[0];
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  }
  std::filesystem::remove_all(catalog);
  // With no catalog file at all, no problem is reported.
  EXPECT_TRUE(ModelStore(store.locations).catalogProblems().empty()) << "no catalog is fine";
}

TEST(ModelStore, AssetStatesFollowTheStore) {
  Store store;
  LinuxSpeechPlatform platform{ModelStore(store.locations)};
  // assetState accepts loose names: en_US resolves to the installed system en-US, fr matches the
  // catalog-only fr-FR and so is supported, and ja-JP is found nowhere.
  EXPECT_EQ(SpeechEngine::assetState(platform, "en_US"), AssetState::installed());
  EXPECT_EQ(SpeechEngine::assetState(platform, "fr"), AssetState::supported());
  EXPECT_EQ(SpeechEngine::assetState(platform, "ja-JP"), AssetState::unsupported());
  // The platform was built before this install, yet it now reports installed, so its store is not
  // a snapshot taken at construction.
  store.installCopyAs("fr-FR");
  EXPECT_EQ(SpeechEngine::assetState(platform, "fr-FR"), AssetState::installed());
}

TEST(ModelStore, AModelMissingAPartIsNotInstalled) {
  Store store;
  store.installCopyAs("fr-FR");
  // Removing only the dictionary leaves a partial model, and findModel names the missing part.
  std::filesystem::remove(store.locations.userStore / "fr-FR" / "cmudict-en-us.dict");
  EXPECT_FALSE(ModelStore(store.locations).installedModel("fr-FR"));
  auto missing = findModel(store.locations.userStore / "fr-FR");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no dictionary");
}

}  // namespace
}  // namespace vorel::linuxplatform

namespace vorel::linuxplatform {
namespace {

// int16 samples are copied as they are. Float samples are scaled by 32767 and truncated toward
// zero, so ±1.0 maps to ±32767.
void append(std::vector<std::int16_t>& out, const PcmBuffer& buffer) {
  for (std::uint32_t i = 0; i < buffer.frameLength; ++i) {
    out.push_back(buffer.format.commonFormat == CommonFormat::int16
                      ? buffer.int16[i]
                      : static_cast<std::int16_t>(buffer.float32[i] * 32767));
  }
}

// Converts a second of a 440 Hz tone, in 100 ms chunks, the way a live session does; with
// flushed, what the converter holds at the end too.
std::vector<std::int16_t> convertTone(double analyzerRate, CommonFormat type,
                                      bool flushed = false) {
  // The bytes below are built as 48 kHz, one channel, 16-bit samples with the low byte first,
  // which is taken to match this input format.
  const AudioFormat input = SpeechSession::inputFormat();
  const AudioFormat analyzer{type, analyzerRate, 1, true};
  auto converter = SoxrConverter::make(input, analyzer);
  EXPECT_TRUE(converter);
  std::vector<std::int16_t> out;
  // 10 chunks of 4800 samples give 48000 samples: one second at 48 kHz, in 100 ms pieces.
  for (int chunk = 0; chunk < 10; ++chunk) {
    std::string bytes;
    for (int i = 0; i < 4800; ++i) {
      // t runs on across chunks, so the sine stays continuous at chunk boundaries.
      double t = (chunk * 4800 + i) / 48000.0;
      auto sample = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 440 * t));
      bytes.push_back(static_cast<char>(sample & 0xff));
      bytes.push_back(static_cast<char>((sample >> 8) & 0xff));
    }
    auto buffer = SpeechSession::convert(bytes, input, *converter, analyzer);
    EXPECT_TRUE(buffer);
    // Stops at the first failed conversion rather than dereferencing an empty result.
    if (!buffer) break;
    append(out, *buffer);
  }
  if (flushed) {
    // Drains what the converter still holds, once no more input will come.
    auto rest = SpeechSession::flush(*converter, analyzer);
    EXPECT_TRUE(rest);
    if (rest) append(out, *rest);
  }
  return out;
}

TEST(Transcript, CutsLongUtterancesIntoPhrasesAtTheirWidestPauses) {
  using Words = std::vector<std::pair<int, int>>;
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // words are (start, end) times; phrases returns [first, last) word-index ranges, each meant to
  // span at most longest.
  struct Case {
    const char* name;
    Words words;
    int longest;
    Ranges phrases;
  };
  // Trace of "cut at the widest pause": the gaps are 10, 60, 5 and 10, and the span 0–700 exceeds
  // 500. The cut goes at the 60 gap, leaving 0–200 and 260–700 (440 ≤ 500). A single word of 900
  // still forms a phrase alone.
  for (const auto& c : std::vector<Case>{
           {"no words", {}, 700, {}},
           {"short enough", {{0, 50}, {55, 100}, {120, 700}}, 700, {{0, 3}}},
           {"cut at the widest pause",
            {{0, 100}, {110, 200}, {260, 300}, {305, 400}, {410, 700}},
            500,
            {{0, 2}, {2, 5}}},
           {"equal pauses: the later",
            {{0, 100}, {110, 200}, {210, 300}, {310, 400}},
            350,
            {{0, 3}, {3, 4}}},
           {"one word longer than a phrase", {{0, 900}, {900, 950}}, 700, {{0, 1}, {1, 2}}},
           {"many phrases",
            {{0, 300}, {300, 600}, {650, 950}, {950, 1250}, {1300, 1600}},
            700,
            {{0, 2}, {2, 4}, {4, 5}}},
       }) {
    EXPECT_EQ(phrases(c.words, c.longest), c.phrases) << c.name;
  }
}

TEST(NoiseLevel, TellsNoiseFromQuietBetweenWords) {
  // 20 ms blocks: a loud one (about -13 dBFS), then one at a given level, over and over.
  auto block = [](double amplitude) {
    std::vector<std::int16_t> samples(Denoiser::blockSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(amplitude * std::sin(i * 0.3));
    }
    return samples;
  };
  // Amplitude 800 is a tenth of 8000, so 20·log10(10) = 20 dB below the loud blocks; 80 is 40 dB
  // below.
  auto loud = block(8000), silence = block(0), noise20 = block(800), noise40 = block(80);
  NoiseLevel level;
  auto feed = [&](const std::vector<std::int16_t>& between, int pairs) {
    for (int i = 0; i < pairs; ++i) {
      level.add(loud);
      level.add(between);
    }
  };
  // 70 pairs are 140 blocks of 20 ms, or 2.8 s, still under three seconds; 10 more pairs reach 3.2
  // s.
  feed(noise20, 70);
  EXPECT_FALSE(level.noisy()) << "not judged in the first three seconds";
  feed(noise20, 10);
  EXPECT_TRUE(level.noisy()) << "the quiet blocks stand 20 dB below the loud ones";
  // Later clean blocks must outweigh the earlier noisy ones for the judgement to change.
  feed(noise40, 100);
  EXPECT_FALSE(level.noisy()) << "40 dB apart is clean";
  // All-zero blocks have no finite dB level, yet they must not read as noise.
  feed(silence, 300);
  EXPECT_FALSE(level.noisy());
}

TEST(SoxrConverter, ResamplesLiveChunksTheSameWayEveryTime) {
  auto first = convertTone(16000, CommonFormat::int16);
  // The same input converted twice must give identical samples.
  EXPECT_EQ(first, convertTone(16000, CommonFormat::int16)) << "no dither, no randomness";
  // One second at 16 kHz, less the samples the resampler still holds at the end.
  EXPECT_GT(first.size(), 15000u) << "a second of audio, less the resampler's delay";
  EXPECT_LE(first.size(), 16000u);
  // The first 1000 outputs (62.5 ms) are skipped so the start-up transient cannot set the peak.
  std::int16_t peak = *std::max_element(first.begin() + 1000, first.end());
  EXPECT_NEAR(peak, 10000, 300);
  auto floats = convertTone(16000, CommonFormat::float32);
  EXPECT_EQ(floats.size(), first.size());
  // A two-channel analyzer format is refused.
  EXPECT_FALSE(SoxrConverter::make(SpeechSession::inputFormat(),
                                   AudioFormat{CommonFormat::int16, 16000, 2, true}));
}

TEST(SoxrConverter, FlushingAtTheEndKeepsEveryMillisecond) {
  auto held = convertTone(16000, CommonFormat::int16);
  auto flushed = convertTone(16000, CommonFormat::int16, /*flushed=*/true);
  EXPECT_LT(held.size(), 16000u) << "the resampler holds the last few milliseconds back";
  EXPECT_NEAR(static_cast<double>(flushed.size()), 16000.0, 1.0) << "a second in, a second out";
  // The flush only appends: the held output is an exact prefix of the flushed one.
  EXPECT_TRUE(std::equal(held.begin(), held.end(), flushed.begin()));
}

// The same audio streamed live, in chunks of any size, or read from a file reaches the
// recogniser as the same samples: the two convert alike.
TEST(SoxrConverter, LiveAudioIsConvertedAsTheSameAudioInAFile) {
  // Two seconds of a sweep with a little noise, near full scale at the end.
  std::vector<std::int16_t> audio(96000);
  // A fixed seed with unsigned wrap-around modulo 2^32 makes the noise identical on every run.
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    double t = static_cast<double>(i) / 48000.0;
    noise = noise * 1103515245 + 12345;
    // The amplitude rises from 3000 to 31000 at t = 2, and the frequency term from 200 to 3200.
    // Bits 16–23 of the noise give 0–255, which becomes −128..127 once centred.
    double value = (3000 + 14000 * t) * std::sin(2 * M_PI * (200 + 1500 * t) * t) +
                   static_cast<double>(noise >> 16 & 0xff) - 128;
    // The clamp keeps the peak plus noise inside int16.
    audio[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
  auto wav = testing::scratch() / "live-and-file.wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  // The WAV is written as 16-bit 48 kHz mono, like the live input, so both paths start from the
  // same samples.
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(out);
  ASSERT_EQ(sf_write_short(out, audio.data(), static_cast<sf_count_t>(audio.size())),
            static_cast<sf_count_t>(audio.size()));
  ASSERT_EQ(sf_close(out), 0);

  auto file = SoundFile::open(wav.string());
  ASSERT_TRUE(file);
  std::vector<std::int16_t> fromFile;
  ASSERT_TRUE((*file)->read(16000, [&](std::span<const std::int16_t> block) {
    fromFile.insert(fromFile.end(), block.begin(), block.end());
    return true;
  }));
  // 96000 samples at 48 kHz are two seconds, which is 32000 samples at 16 kHz.
  EXPECT_NEAR(static_cast<double>(fromFile.size()), 32000.0, 1.0);

  const AudioFormat input = SpeechSession::inputFormat();
  const AudioFormat analyzer{CommonFormat::int16, 16000, 1, true};
  // 4800 is 100 ms, 1 is a single sample, and 777 does not divide 96000, so the last chunk is
  // short. Each size gets a fresh converter so no state carries between sizes.
  for (std::size_t chunk : {std::size_t{4800}, std::size_t{1}, std::size_t{777}}) {
    auto converter = SoxrConverter::make(input, analyzer);
    ASSERT_TRUE(converter);
    std::vector<std::int16_t> live;
    for (std::size_t at = 0; at < audio.size(); at += chunk) {
      std::size_t take = std::min(chunk, audio.size() - at);
      // take * 2 because each sample is two bytes.
      std::string bytes(reinterpret_cast<const char*>(audio.data() + at), take * 2);
      auto buffer = SpeechSession::convert(bytes, input, *converter, analyzer);
      ASSERT_TRUE(buffer);
      append(live, *buffer);
    }
    auto rest = SpeechSession::flush(*converter, analyzer);
    ASSERT_TRUE(rest);
    append(live, *rest);
    // After the flush, live output must equal the file's output sample for sample, whatever the
    // chunking.
    EXPECT_EQ(live, fromFile) << "in chunks of " << chunk;
  }
}

}  // namespace
}  // namespace vorel::linuxplatform
