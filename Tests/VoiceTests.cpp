// The recogniser adapted to its user's voice: SphinxTrain's parameter files read and written,
// recordings checked before they are kept, and the whole through the client, the model checker
// and the real recogniser: a voice the model mishears is heard better once enrolled, and an
// adaptation that is damaged is never used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "Fixtures.h"
#include "ModelStore.h"
#include "Process.h"
#include "S3Parameters.h"
#include "SenoneWeights.h"
#include "Sha256.h"
#include "VoiceFolder.h"

namespace vorel::testing {
namespace {

namespace fs = std::filesystem;
using linuxplatform::parseS3;
using linuxplatform::S3Layout;

const std::string client = VOREL_CLIENT;
const std::string helper = VOREL_HELPER;
const fs::path model = "/usr/share/pocketsphinx/model/en-us/en-us";

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// An empty folder of the test's scratch (a home, or recordings).
fs::path freshFolder(const std::string& name) {
  auto folder = scratch() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

ProcessResult clientIn(const fs::path& home, std::vector<std::string> arguments) {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  options.environment = {"XDG_DATA_HOME=" + home.string(), "LANG=en_US.UTF-8"};
  options.timeoutSeconds = 240;
  return runProcess(client, "", options);
}

fs::path voiceOf(const fs::path& home) {
  return home / "vorel-speech" / "voice" / "en-US";
}

// The sentences enrol shows, as the client has them.
std::vector<std::string> prompts() {
  std::vector<std::string> lines;
  std::ifstream in(VOREL_PROMPTS);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  return lines;
}

// `text` read by espeak-ng's en-us, a voice the model hears badly, as a 16 kHz WAV file.
fs::path espoken(const fs::path& wav, const std::string& text) {
  auto raw = wav.string() + "-raw.wav";
  run("espeak-ng -v en-us -w '" + raw + "' \"" + text + "\"");
  run("sox -D '" + raw + "' -r 16000 -c 1 -b 16 '" + wav.string() + "' pad 0.3 0.6");
  fs::remove(raw);
  return wav;
}

// Three sentences no prompt holds, read by espeak-ng, in one recording.
const std::string heldOutText =
    "the morning was cold but the sun came out after breakfast "
    "i need to remember to buy bread and milk tomorrow morning "
    "we had soup for dinner and watched a film about the ocean";

fs::path heldOutRecording() {
  auto wav = scratch() / "held-out.wav";
  if (fs::exists(wav)) return wav;
  auto a = espoken(scratch() / "held-out-1.wav",
                   "the morning was cold but the sun came out after breakfast");
  auto b = espoken(scratch() / "held-out-2.wav",
                   "i need to remember to buy bread and milk tomorrow morning");
  auto c = espoken(scratch() / "held-out-3.wav",
                   "we had soup for dinner and watched a film about the ocean");
  run("sox " + a.string() + " " + b.string() + " " + c.string() + " " + wav.string());
  return wav;
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The model's mixture weights, written out of its sendump, are what the sendump's bytes say:
// each row sums to one, and the ratio of any two weights of a row gives back the difference of
// their bytes (the quantisation step is 1024 in base 1.0001). They, and the model's own means,
// go through SphinxTrain's file format unchanged, and damage to such a file is refused.
TEST(Voice, MixtureWeightsReadBackWithinTheQuantisationStep) {
  std::string sendump = contentOf(model / "sendump");
  auto weights = linuxplatform::mixtureWeightsFromSendump(sendump);
  ASSERT_TRUE(weights) << weights.error();
  ASSERT_EQ(weights->dimensions, (std::vector<std::uint32_t>{5126, 3, 128}));

  // The sendump read here on its own: length-prefixed strings up to an empty one, the counts,
  // then a byte per senone for each stream and density.
  std::size_t at = 0;
  auto word = [&] {
    std::uint32_t value;
    std::memcpy(&value, sendump.data() + at, 4);
    at += 4;
    return value;
  };
  for (std::uint32_t length; (length = word()) != 0;) at += length;
  std::uint32_t densities = word(), senones = word();
  ASSERT_EQ(densities, 128u);
  ASSERT_EQ(senones, 5126u);
  const char* bytes = sendump.data() + at;
  ASSERT_EQ(sendump.size() - at, std::size_t{3} * densities * senones);
  auto byteOf = [&](std::size_t senone, std::size_t stream, std::size_t density) {
    return static_cast<unsigned char>(bytes[(stream * densities + density) * senones + senone]);
  };
  const double step = 1024 * std::log(1.0001);
  for (std::size_t senone = 0; senone < senones; senone += 97) {
    for (std::size_t stream = 0; stream < 3; ++stream) {
      const float* row = &weights->values[(senone * 3 + stream) * densities];
      double sum = 0;
      for (std::size_t d = 0; d < densities; ++d) sum += row[d];
      EXPECT_NEAR(sum, 1.0, 1e-4) << senone << " " << stream;
      for (std::size_t d = 1; d < densities; ++d) {
        double steps = std::log(row[0] / row[d]) / step;
        EXPECT_NEAR(steps, byteOf(senone, stream, d) - byteOf(senone, stream, 0), 0.01)
            << senone << " " << stream << " " << d;
      }
    }
  }

  std::string written = linuxplatform::formatS3(*weights);
  auto readBack = parseS3(written, S3Layout::mixtureWeights);
  ASSERT_TRUE(readBack) << readBack.error();
  EXPECT_EQ(*readBack, *weights);
  // SphinxTrain's own means, with their checksum, read and written alike.
  auto means = parseS3(contentOf(model / "means"), S3Layout::gaussians);
  ASSERT_TRUE(means) << means.error();
  EXPECT_EQ(means->dimensions, (std::vector<std::uint32_t>{42, 3, 128, 13, 13, 13}));
  auto again = parseS3(linuxplatform::formatS3(*means), S3Layout::gaussians);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *means);

  struct Case {
    std::string name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"a value changed", [](std::string& f) { f[f.size() / 2] ^= 1; }},
      {"cut short", [](std::string& f) { f.resize(f.size() - 4); }},
      {"cut in its header", [](std::string& f) { f.resize(20); }},
      {"a wrong byte-order mark", [](std::string& f) { f[f.find("endhdr\n") + 7] = 0x55; }},
      {"a dimension changed", [](std::string& f) { f[f.find("endhdr\n") + 11] ^= 2; }},
      {"not s3", [](std::string& f) { f[0] = 'x'; }},
  };
  for (const auto& c : cases) {
    std::string damaged = written;
    c.damage(damaged);
    EXPECT_FALSE(parseS3(damaged, S3Layout::mixtureWeights)) << c.name;
  }
  EXPECT_FALSE(linuxplatform::mixtureWeightsFromSendump(sendump.substr(0, sendump.size() - 1)));
  EXPECT_FALSE(linuxplatform::mixtureWeightsFromSendump(""));
}

// Recordings that cannot be used are each named with the reason, the rest are kept (features
// and text, never audio); with fewer than four kept there is nothing to adapt, which fails.
TEST(Voice, RecordingsThatCannotBeUsedAreNamedWithTheReason) {
  auto home = freshFolder("unusable");
  auto folder = freshFolder("unusable-recordings");
  auto sentences = prompts();
  auto flite = [&](const std::string& name, const std::string& text, const std::string& shape) {
    run("flite -voice rms -t \"" + text + "\" -o '" + (folder / (name + "-raw.wav")).string() +
        "'");
    run("sox -D '" + (folder / (name + "-raw.wav")).string() + "' '" +
        (folder / (name + ".wav")).string() + "' " + shape);
    fs::remove(folder / (name + "-raw.wav"));
  };
  for (int i = 0; i < 3; ++i) {
    flite("good-" + std::to_string(i), sentences[i], "");
    writeFile(folder / ("good-" + std::to_string(i) + ".txt"), sentences[i] + "\n");
  }
  flite("other", sentences[5], "");
  writeFile(folder / "other.txt", sentences[12]);
  flite("quiet", sentences[6], "vol 0.003");
  writeFile(folder / "quiet.txt", sentences[6]);
  flite("clipped", sentences[7], "vol 40");
  writeFile(folder / "clipped.txt", sentences[7]);
  flite("short", "yes", "");
  writeFile(folder / "short.txt", "yes");
  flite("unknown", sentences[8], "");
  writeFile(folder / "unknown.txt", "zorblax quendifer vlimm");
  flite("lonely", sentences[9], "");
  writeFile(folder / "orphan.txt", sentences[9]);
  writeFile(folder / "notaudio.wav", "this is text, not audio\n");
  writeFile(folder / "notaudio.txt", sentences[10]);
  ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
  writeFile(folder / "fifo.txt", sentences[11]);
  flite("badtext", sentences[13], "");
  writeFile(folder / "badtext.txt", std::string("\xff\xfe not text", 11));

  auto enrolled = clientIn(home, {"enrol", "--recordings", folder.string()});
  EXPECT_EQ(enrolled.status, 1) << enrolled.err;
  struct Expected {
    std::string line;
  } expected[] = {
      {"other.wav: not used: it does not sound like the sentence"},
      {"quiet.wav: not used: it is too quiet"},
      {"clipped.wav: not used: it is too loud and clipped"},
      {"short.wav: not used: it is too short"},
      {"unknown.wav: not used: the recogniser does not know the words zorblax, quendifer, vlimm"},
      {"lonely.wav: not used: no lonely.txt beside it says what was said"},
      {"orphan.txt: not used: no recording beside it"},
      {"notaudio.wav: not used: "},
      {"fifo.wav: not used: "},
      {"badtext.txt: not used: it is not UTF-8 text"},
      {"Kept 3 of "},
      {"3 sentences are kept; 4 are needed to adapt"},
  };
  for (const auto& e : expected) {
    EXPECT_NE(enrolled.err.find(e.line), std::string::npos) << e.line << "\n" << enrolled.err;
  }
  // What is kept: the three good ones, as features and text.
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(voiceOf(home))) {
    kept.push_back(entry.path().filename().string());
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"good-0.mfc", "good-0.txt", "good-1.mfc", "good-1.txt",
                                            "good-2.mfc", "good-2.txt"}));
  auto status = clientIn(home, {"status", "en-US"});
  EXPECT_NE(status.out.find("en-US: your voice: 3 sentences, "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("not adapted yet"), std::string::npos) << status.out;
}

// A voice the model mishears, espeak-ng's en-us, is heard better once it has read a dozen of
// the prompts (file and live), and as before once forgotten.
TEST(Voice, AVoiceTheModelMishearsIsHeardBetterOnceEnrolled) {
  auto home = freshFolder("enrolled");
  auto recordings = freshFolder("espeak-recordings");
  auto sentences = prompts();
  for (int i = 0; i < 12; ++i) {
    std::string name = "sentence-" + std::to_string(i);
    espoken(recordings / (name + ".wav"), sentences[i]);
    writeFile(recordings / (name + ".txt"), sentences[i]);
  }
  auto test = heldOutRecording();
  auto before = clientIn(home, {"transcribe", test.string(), "--format", "txt"});
  ASSERT_EQ(before.status, 0) << before.err;
  double werBefore = wordErrorRate(heldOutText, lowered(before.out));

  auto enrolled = clientIn(home, {"enrol", "--recordings", recordings.string()});
  ASSERT_EQ(enrolled.status, 0) << enrolled.err;
  EXPECT_NE(enrolled.out.find("en-US: the recogniser is adapted to your voice (12 sentences"),
            std::string::npos)
      << enrolled.out;
  auto after = clientIn(home, {"transcribe", test.string(), "--format", "txt"});
  ASSERT_EQ(after.status, 0) << after.err;
  double werAfter = wordErrorRate(heldOutText, lowered(after.out));
  EXPECT_GT(werBefore, 0.5) << before.out;
  EXPECT_LT(werAfter, werBefore / 2) << after.out;
  // Live dictation hears it with the adaptation too.
  auto live = clientIn(home, {"dictate", test.string()});
  ASSERT_EQ(live.status, 0) << live.err;
  std::string liveText;
  for (const auto& line : linesOf(live.out)) liveText += line.substr(line.find("]  ") + 3) + " ";
  EXPECT_LT(wordErrorRate(heldOutText, lowered(liveText)), werBefore / 2) << live.out;

  auto status = clientIn(home, {"status", "en-US"});
  EXPECT_NE(status.out.find("en-US: adapted to your voice: 12 sentences, "), std::string::npos)
      << status.out;
  // Only features, texts, the adapted means and their summary; the user's alone.
  struct stat info {};
  ASSERT_EQ(::stat(voiceOf(home).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(voiceOf(home))) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.ends_with(".mfc") || name.ends_with(".txt") || name.starts_with("means-") ||
                name == "adaptation.json")
        << name;
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }

  auto forgot = clientIn(home, {"forget", "--voice"});
  EXPECT_EQ(forgot.status, 0) << forgot.err;
  EXPECT_EQ(forgot.out, "Forgot your voice for en-US.\n");
  EXPECT_FALSE(fs::exists(voiceOf(home)));
  auto again = clientIn(home, {"transcribe", test.string(), "--format", "txt"});
  EXPECT_EQ(again.out, before.out);
  EXPECT_EQ(clientIn(home, {"forget", "--voice"}).out,
            "Nothing of your voice is kept for en-US.\n");
}

// An adaptation that is damaged, missing or made for another model is never used: the request
// is answered with the general model, as without one, and status says why.
TEST(Voice, ADamagedAdaptationLeavesTranscriptionAsItWas) {
  auto home = freshFolder("damaged-voice");
  // One sentence: enough to hear whether the means are used, and the cases below stay quick.
  auto test = espoken(scratch() / "damaged-voice.wav",
                      "the morning was cold but the sun came out after breakfast");
  auto general = clientIn(home, {"transcribe", test.string(), "--format", "txt"});
  ASSERT_EQ(general.status, 0) << general.err;

  // An adaptation made here: the model's means moved, which the recogniser surely hears.
  auto folder = voiceOf(home);
  auto means = parseS3(contentOf(model / "means"), S3Layout::gaussians);
  ASSERT_TRUE(means);
  for (std::size_t i = 0; i < means->values.size(); i += 13) means->values[i] += 8;
  std::string bytes = linuxplatform::formatS3(*means);
  std::string digest = linuxplatform::sha256Hex(bytes);
  linuxplatform::ModelFiles files{model,
                                  model.parent_path() / "en-us.lm.bin",
                                  model.parent_path() / "cmudict-en-us.dict",
                                  {},
                                  {}};
  auto modelDigest = linuxplatform::acousticModelDigest(files);
  ASSERT_TRUE(modelDigest);
  nlohmann::json summary = {
      {"version", 1},
      {"model", *modelDigest},
      {"method", "mllr"},
      {"sentences", 5},
      {"seconds", 20.0},
      {"sentencesDigest", linuxplatform::sentencesDigest({})},
      {"means",
       {{"name", "means-" + digest.substr(0, 16)}, {"size", bytes.size()}, {"sha256", digest}}}};
  auto place = [&] {
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(folder / ("means-" + digest.substr(0, 16)), bytes);
    writeFile(folder / "adaptation.json", summary.dump());
  };
  place();
  auto adapted = clientIn(home, {"transcribe", test.string(), "--format", "txt"});
  ASSERT_EQ(adapted.status, 0) << adapted.err;
  ASSERT_NE(adapted.out, general.out) << "the adaptation made here is not heard";
  auto meansFile = folder / ("means-" + digest.substr(0, 16));

  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string why;
  } cases[] = {
      {"the means cut short", [&] { fs::resize_file(meansFile, bytes.size() / 2); },
       "damaged or missing"},
      {"a byte of the means changed",
       [&] {
         std::string changed = bytes;
         changed[changed.size() / 3] ^= 0x40;
         writeFile(meansFile, changed);
       },
       "damaged or missing"},
      {"the means gone", [&] { fs::remove(meansFile); }, "damaged or missing"},
      {"the means a FIFO",
       [&] {
         fs::remove(meansFile);
         ASSERT_EQ(::mkfifo(meansFile.c_str(), 0600), 0);
       },
       "damaged or missing"},
      {"the means a link to the good ones",
       [&] {
         fs::rename(meansFile, folder / "elsewhere");
         fs::create_symlink(folder / "elsewhere", meansFile);
       },
       "damaged or missing"},
      {"the summary random",
       [&] {
         std::string noise(300, '\0');
         std::mt19937 random(3);
         for (auto& c : noise) c = static_cast<char>(random());
         writeFile(folder / "adaptation.json", noise);
       },
       "summary is damaged"},
      {"the summary a folder",
       [&] {
         fs::remove(folder / "adaptation.json");
         fs::create_directory(folder / "adaptation.json");
       },
       "cannot be read"},
      {"made for another model",
       [&] {
         auto other = summary;
         other["model"] = std::string(64, '0');
         writeFile(folder / "adaptation.json", other.dump());
       },
       "another acoustic model"},
      {"means of other dimensions",
       [&] {
         auto fewer = *means;
         fewer.dimensions[2] = 64;
         fewer.values.resize(fewer.values.size() / 2);
         std::string other = linuxplatform::formatS3(fewer);
         writeFile(meansFile, other);
         auto named = summary;
         named["means"]["size"] = other.size();
         named["means"]["sha256"] = linuxplatform::sha256Hex(other);
         writeFile(folder / "adaptation.json", named.dump());
       },
       "made for another model"},
      {"means that are not numbers",
       [&] {
         auto broken = *means;
         broken.values[100] = std::nanf("");
         std::string other = linuxplatform::formatS3(broken);
         writeFile(meansFile, other);
         auto named = summary;
         named["means"]["sha256"] = linuxplatform::sha256Hex(other);
         writeFile(folder / "adaptation.json", named.dump());
       },
       "bad values"},
  };
  for (const auto& c : cases) {
    place();
    c.damage();
    auto heard = clientIn(home, {"transcribe", test.string(), "--format", "txt"});
    EXPECT_EQ(heard.status, 0) << c.name << ": " << heard.err;
    EXPECT_EQ(heard.out, general.out) << c.name;
    auto status = clientIn(home, {"status", "en-US"});
    EXPECT_NE(status.out.find("en-US: your voice is not used: "), std::string::npos)
        << c.name << ": " << status.out;
    EXPECT_NE(status.out.find(c.why), std::string::npos) << c.name << ": " << status.out;
  }
  // A folder of the voice that is a link is not followed.
  fs::remove_all(folder);
  place();
  fs::rename(folder, home / "real-voice");
  fs::create_directory_symlink(home / "real-voice", folder);
  EXPECT_EQ(clientIn(home, {"transcribe", test.string(), "--format", "txt"}).out, general.out);
}

}  // namespace
}  // namespace vorel::testing
