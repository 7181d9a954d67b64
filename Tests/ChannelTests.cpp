// The channel a recording came through: measured on real recordings passed through telephone,
// codec and headset channels, the shipped adaptation checked before it is used, and a telephone
// recording heard through it by the built helper.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Bandwidth.h"
#include "ChannelAdaptation.h"
#include "Fixtures.h"
#include "Process.h"
#include "SpeechWire.h"
#include "VoiceAdaptation.h"

namespace vorel::linuxplatform {
namespace {

using vorel::testing::librivox;
using vorel::testing::readWav16;
using vorel::testing::run;
using vorel::testing::scratch;

// `reading` written as a `kind` file with sox's `options` and `effects`, and read back at
// 16 kHz as the recogniser hears it.
std::vector<std::int16_t> through(const std::string& name, const std::string& reading,
                                  const std::string& kind, const std::string& options,
                                  const std::string& effects) {
  // The channel file takes `kind` as its extension, which sox uses to choose the container (wav,
  // mp3, flac, gsm). Both files sit in the scratch folder under `name`, so each case and reading
  // writes files of its own.
  auto channel = scratch() / (name + "." + kind);
  auto heard = scratch() / (name + "-16k.wav");
  // The first sox run applies `options` (rate, encoding, compression) to the written file and
  // `effects` after it, so the telephone case writes 8 kHz audio cut to 300 to 3400 Hz. -D turns
  // off sox's dithering, so no noise is added to the samples.
  run("sox -D " + librivox(reading).string() + " " + options + " " + channel.string() + " " +
      effects);
  // Every channel comes back at 16 kHz, 16-bit signed, so a narrow channel has the rate the wide
  // ones have; the meter has to tell them apart by what the audio holds, not by its rate.
  run("sox -D " + channel.string() + " -r 16000 -e signed-integer -b 16 " + heard.string());
  return readWav16(heard);
}

// The samples go to the meter 777 at a time, the last block shorter: 2000 samples go in as 777,
// 777 and 446, and the min keeps that last subspan inside the samples.
AudioChannel measured(std::span<const std::int16_t> samples) {
  BandwidthMeter meter;
  // In uneven blocks, as a file or a live stream comes.
  for (std::size_t at = 0; at < samples.size(); at += 777) {
    meter.add(samples.subspan(at, std::min<std::size_t>(777, samples.size() - at)));
  }
  return meter.channel();
}

// Each of the ten channels is heard on two readings. A 32 kbit/s mp3, reverberation and 44.1 kHz
// stereo FLAC must stay wideband. Anything carried at 8 kHz is narrowband, with or without the
// band filter or u-law, and so are the two headset streams, whose rate is high but whose content
// is cut below 3.8 and 3.6 kHz.
TEST(Bandwidth, TellsNarrowChannelsFromWideOnes) {
  struct Case {
    const char* name;
    const char* kind;
    std::string options;
    std::string effects;
    AudioChannel expected;
  };
  const std::vector<Case> cases = {
      {"as-recorded", "wav", "", "", AudioChannel::wideband},
      {"mp3", "mp3", "-C 32", "", AudioChannel::wideband},
      {"room", "wav", "", "reverb 50", AudioChannel::wideband},
      {"cd", "flac", "-r 44100 -c 2", "", AudioChannel::wideband},
      {"telephone", "wav", "-r 8000", "sinc 300-3400", AudioChannel::narrowband},
      {"telephone-gsm", "gsm", "-r 8000", "sinc 300-3400", AudioChannel::narrowband},
      {"telephone-ulaw", "wav", "-r 8000 -e u-law", "", AudioChannel::narrowband},
      {"voice-memo", "wav", "-r 8000", "", AudioChannel::narrowband},
      // A headset in its call profile: a 48 kHz stream that holds 8 kHz audio.
      {"headset-48k", "wav", "-r 48000", "sinc -3800", AudioChannel::narrowband},
      {"headset-16k-stream", "wav", "-r 16000", "sinc -3600", AudioChannel::narrowband},
  };
  for (const auto& c : cases) {
    for (const char* reading : {"0880", "0920"}) {
      auto samples =
          through(std::string(c.name) + "-" + reading, reading, c.kind, c.options, c.effects);
      // An empty result stops this test here; measured as it stands, nothing would read as
      // wideband, as the next test shows.
      ASSERT_FALSE(samples.empty()) << c.name;
      EXPECT_EQ(measured(samples), c.expected) << c.name << " " << reading;
    }
  }
}

// With nothing added, and again after three seconds of zeros, highBandDb has no value and channel
// falls back to wideband, so no adaptation is chosen. seconds still counts the 48000 samples at 16
// kHz as 3.0.
TEST(Bandwidth, SilenceAndNothingAreNoChannelToAdaptTo) {
  BandwidthMeter meter;
  EXPECT_FALSE(meter.highBandDb());
  EXPECT_EQ(meter.channel(), AudioChannel::wideband);
  std::vector<std::int16_t> silence(16000 * 3, 0);
  meter.add(silence);
  EXPECT_FALSE(meter.highBandDb()) << "digital silence holds no speech to measure";
  EXPECT_EQ(meter.channel(), AudioChannel::wideband);
  EXPECT_DOUBLE_EQ(meter.seconds(), 3.0);
}

// The narrowband record is JSON with the transform as a string under "transform"; at() throws if
// the key is absent, failing the test that asked.
std::string shippedTransform() {
  auto record = nlohmann::json::parse(shippedChannelRecord("narrowband"));
  return record.at("transform").get<std::string>();
}

TEST(ChannelAdaptation, OnlyAWholeTransformIsRead) {
  const std::string shipped = shippedTransform();
  ASSERT_TRUE(readTransform(shipped));
  // Half of the shipped text, trimmed back to its last space, so it ends between whole numbers
  // rather than inside one and still has to be refused as incomplete.
  std::string cut = shipped.substr(0, shipped.size() / 2);
  cut = cut.substr(0, cut.find_last_of(' '));
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text breaks one rule readTransform keeps. The three header counts must be whole, positive
  // and bounded. Every value must be a finite number with nothing glued to it. The text must hold
  // the values the header calls for, no fewer and no more.
  const std::vector<Case> damaged = {
      {"empty", ""},
      {"cut short", cut},
      {"a number more", shipped + " 1.0\n"},
      {"not a number", "1\n1\n2\n1 0 0 1 0 0 1 x\n"},
      {"not finite", "1\n1\n1\n1 0 nan\n"},
      {"infinite", "1\n1\n1\n1 0 inf\n"},
      {"no classes", "0\n1\n1\n"},
      {"absurd classes", "100000\n1\n1\n"},
      {"absurd length", "1\n1\n100000\n"},
      {"a fraction for a count", "1.5\n1\n1\n1 0 1\n"},
      {"negative streams", "1\n-3\n1\n"},
      {"glued numbers", "1\n1\n1\n1 0 1x\n"},
  };
  for (const auto& c : damaged) EXPECT_FALSE(readTransform(c.text)) << c.name;
  // The smallest text accepted is the "not a number" case with its last value made a number. No
  // wideband record is shipped, since wideband audio is heard through the general model.
  EXPECT_TRUE(readTransform("1\n1\n2\n1 0 0 1 0 0 1 1\n"));
  EXPECT_TRUE(shippedChannelRecord("wideband").empty());
}

// The paths where the pocketsphinx package installs its English model; the tests below need it
// there.
ModelFiles generalModel() {
  ModelFiles model;
  model.acousticModel = "/usr/share/pocketsphinx/model/en-us/en-us";
  model.languageModel = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
  model.dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  return model;
}

TEST(ChannelAdaptation, IsUsedOnlyWithItsModelAndWhole) {
  // The digest of the acoustic model is what channelTransformFile compares with the record's
  // "model" field before it hands the transform on.
  auto digest = acousticModelDigest(generalModel());
  ASSERT_TRUE(digest);
  auto file = channelTransformFile(shippedChannelRecord("narrowband"), *digest);
  ASSERT_TRUE(file) << file.error();
  std::ifstream in(*file);
  std::stringstream read;
  read << in.rdbuf();
  // The file given to the decoder holds the shipped transform byte for byte.
  EXPECT_EQ(read.str(), shippedTransform()) << "the decoder reads what was shipped";

  auto record = nlohmann::json::parse(shippedChannelRecord("narrowband"));
  // A record made for another model is refused with a reason of its own, told apart from damage.
  auto other = channelTransformFile(record.dump(), std::string(64, '0'));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "the channel's adaptation was made for another model");
  // A record that is not JSON, one with no fields, one whose transform is a number, and one whose
  // header asks for 13 values but gives one: each gets the same reason.
  for (const std::string& damaged :
       {std::string("{}"), std::string("not json"), std::string(""),
        nlohmann::json{{"model", *digest}, {"transform", 7}}.dump(),
        nlohmann::json{{"model", *digest}, {"transform", "1\n1\n13\n0.5\n"}}.dump()}) {
    auto refused = channelTransformFile(damaged, *digest);
    ASSERT_FALSE(refused) << damaged;
    EXPECT_EQ(refused.error(), "the channel's adaptation is damaged") << damaged;
  }
}

// The helper hears a telephone recording (GSM) through the narrowband adaptation: the general
// model gets 5 of its 8 words wrong, adapted 2.
TEST(ChannelAdaptation, ATelephoneRecordingIsHeardThroughIt) {
  // sox makes a telephone recording, 8 kHz mono GSM cut to 300 to 3400 Hz, and then turns it back
  // into a 16-bit WAV file for the helper.
  auto telephone = scratch() / "0930-telephone.wav";
  auto gsm = scratch() / "0930.gsm";
  run("sox -D " + librivox("0930").string() + " -r 8000 -c 1 " + gsm.string() + " sinc 300-3400");
  run("sox -D " + gsm.string() + " -e signed-integer -b 16 " + telephone.string());
  // XDG_DATA_HOME is a fresh folder, so nothing kept in the user's own data folder takes part in
  // this run.
  auto data = scratch() / "channel-home";
  std::filesystem::create_directories(data);
  vorel::testing::ProcessOptions options;
  options.environment = {"LANG=en_US.UTF-8", "XDG_DATA_HOME=" + data.string()};
  // One JSON request line on the helper's standard input asks for a transcription; the helper
  // answers with one JSON event per line.
  auto result = vorel::testing::runProcess(
      VOREL_HELPER,
      R"({"op":"transcribe","locale":"en-US","path":")" + telephone.string() + "\"}\n", options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::string text;
  for (const auto& line : vorel::testing::linesOf(result.out)) {
    auto event = Wire::decode<SpeechEvent>(line);
    ASSERT_TRUE(event) << line;
    // Every line must decode as an event, but only segment events add text.
    if (auto* s = std::get_if<SpeechEvent::Segments>(&event->value)) {
      for (const auto& segment : s->segments) text += " " + segment.text;
    }
  }
  double wer = vorel::testing::wordErrorRate(vorel::testing::librivoxTranscript("0930"), text);
  // Under 0.45 allows at most 3 of the 8 words wrong (3/8 is 0.375, 4/8 is 0.5), so the adapted 2
  // passes and the general model's 5 would not.
  EXPECT_LT(wer, 0.45) << text;
}

// The client says what each recording is heard through, and the helper's lines stay as they
// were: the journaling application's requests do not change.
TEST(ChannelAdaptation, TheClientSaysWhatARecordingIsHeardThrough) {
  auto reading = librivox("0880").string();
  auto telephone = scratch() / "verbose-telephone.wav";
  auto headset = scratch() / "verbose-headset.flac";
  // The telephone file is 8 kHz. The headset file is 48 kHz but cut to the telephone band, so only
  // its content marks it narrowband.
  run("sox -D " + reading + " -r 8000 " + telephone.string() + " sinc 300-3400");
  run("sox -D " + reading + " -r 48000 " + headset.string() + " sinc 300-3400");
  struct Case {
    std::string file;
    std::string said;
  };
  const std::vector<Case> cases = {
      {reading, "wideband audio: heard through the general model"},
      {telephone.string(),
       "narrowband audio (telephone or headset): heard through the narrowband adaptation"},
      {headset.string(),
       "narrowband audio (telephone or headset): heard through the narrowband adaptation"},
  };
  vorel::testing::ProcessOptions options;
  options.environment = {"LANG=en_US.UTF-8",
                         "XDG_DATA_HOME=" + (scratch() / "verbose-home").string()};
  // Each file is transcribed with and without --verbose. The verbose run names the chosen channel
  // in one line on standard error, prefixed with the program and the file, while standard output
  // must be the same in both runs.
  for (const auto& c : cases) {
    options.arguments = {"transcribe", c.file, "--json", "--verbose"};
    auto verbose = vorel::testing::runProcess(VOREL_CLIENT, "", options);
    options.arguments = {"transcribe", c.file, "--json"};
    auto plain = vorel::testing::runProcess(VOREL_CLIENT, "", options);
    EXPECT_EQ(verbose.status, 0) << c.file;
    EXPECT_EQ(verbose.err, "vorel-speech-client: " + c.file + ": " + c.said + "\n");
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(verbose.out, plain.out) << "the helper's lines are the same";
    EXPECT_NE(plain.out.find("\"segments\""), std::string::npos);
  }
}

}  // namespace
}  // namespace vorel::linuxplatform
