// The recogniser adapted to its user's voice: SphinxTrain's parameter files read and written,
// recordings checked before they are kept, and the whole through the client, the model checker
// and the real recogniser: a voice the model mishears is heard better once enrolled, and an
// adaptation that is damaged is never used.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "Fixtures.h"
#include "ModelStore.h"
#include "Process.h"
#include "S3Parameters.h"
#include "SenoneWeights.h"
#include "Sha256.h"
#include "VoiceAdaptation.h"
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
      {"unknown.wav: not used: it does not sound like the sentence"},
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

// The model checker's sentence service keeps a recording only when it is its text, all of it
// and nothing more: a word the dictionary lacks is read as the writer's words are; speech beyond
// the text (more sentences under one's text, a long reading under a short one) is refused.
TEST(Voice, ASentenceIsKeptOnlyWhenItIsItsWholeText) {
  auto folder = freshFolder("sentence-check");
  auto sentences = prompts();
  auto flite = [&](const std::string& name, const std::string& text) {
    auto raw = folder / (name + "-raw.wav"), wav = folder / (name + ".wav");
    run("flite -voice rms -t \"" + text + "\" -o '" + raw.string() + "'");
    run("sox -D '" + raw.string() + "' -r 16000 '" + wav.string() + "' pad 0.3 0.6");
    return wav;
  };
  std::vector<fs::path> read;
  for (int i = 0; i < 8; ++i) read.push_back(flite("prompt-" + std::to_string(i), sentences[i]));
  auto joined = [&](const std::string& name, int from, int to) {
    std::string parts;
    for (int i = from; i < to; ++i) parts += "'" + read[i].string() + "' ";
    auto wav = folder / (name + ".wav");
    run("sox -D " + parts + "'" + wav.string() + "'");
    return wav;
  };
  struct Case {
    std::string what;
    fs::path recording;
    std::string text;
    std::string refused;  // empty when kept
  } cases[] = {
      {"a prompt", read[0], sentences[0], ""},
      {"a word the dictionary lacks",
       flite("sandcastle", "We built a sandcastle on the beach near the old pier."),
       "We built a sandcastle on the beach near the old pier.", ""},
      {"four sentences under the first's text", joined("four", 0, 4), sentences[0],
       "more speech than its text"},
      {"two sentences under the first's text", joined("two", 4, 6), sentences[4],
       "more speech than its text"},
      {"four sentences under \"fox\"", joined("fox", 3, 7), "fox", "more speech than its text"},
      {"three sentences under six words", joined("three", 5, 8), "the cat sat on the mat", "it "},
      // Once three are taken, the voice's own fit bounds the rest.
      {"a third prompt", read[3], sentences[3], ""},
      {"another sentence", read[1], sentences[2], "does not sound like the sentence"},
  };
  std::string requests;
  for (const auto& c : cases) {
    auto samples = readWav16(c.recording);
    nlohmann::json request = {
        {"keep", false}, {"name", "s"}, {"samples", samples.size()}, {"text", c.text}};
    requests += request.dump() + "\n";
    requests.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  }
  ProcessOptions options;
  options.arguments = {"check-sentences",
                       "--acoustic-model",
                       model.string(),
                       "--language-model",
                       (model.parent_path() / "en-us.lm.bin").string(),
                       "--dictionary",
                       (model.parent_path() / "cmudict-en-us.dict").string(),
                       "--voice-folder",
                       (freshFolder("sentence-check-home") / "en-US").string()};
  options.timeoutSeconds = 200;
  auto served =
      runProcess((fs::path(VOREL_HELPER).parent_path() / "vorel-speech-model-check").string(),
                 requests, options);
  EXPECT_EQ(served.status, 0) << served.out;
  auto answers = linesOf(served.out);
  ASSERT_EQ(answers.size(), std::size(cases)) << served.out;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto answer = nlohmann::json::parse(answers[i]);
    const auto& c = cases[i];
    EXPECT_EQ(answer["accepted"], c.refused.empty()) << c.what << ": " << answers[i];
    if (!c.refused.empty()) {
      EXPECT_NE(answer.value("reason", "").find(c.refused), std::string::npos)
          << c.what << ": " << answers[i];
    }
  }
}

// Recordings whose names differ only in what a kept name cannot hold ("a 01" and "a_01", names
// in other scripts) are kept apart, never one over another.
TEST(Voice, RecordingsNamedAlikeAreKeptApart) {
  auto home = freshFolder("named-alike");
  auto folder = freshFolder("named-alike-recordings");
  auto sentences = prompts();
  std::vector<std::string> names = {"a 01", "a_01", "\u0440\u0430\u0437"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto raw = folder / "raw.wav";
    run("flite -voice rms -t \"" + sentences[i] + "\" -o '" + raw.string() + "'");
    run("sox -D '" + raw.string() + "' '" + (folder / (names[i] + ".wav")).string() + "'");
    fs::remove(raw);
    writeFile(folder / (names[i] + ".txt"), sentences[i]);
  }
  auto enrolled = clientIn(home, {"enrol", "--recordings", folder.string()});
  EXPECT_NE(enrolled.err.find("Kept 3 of 3 recordings."), std::string::npos) << enrolled.err;
  std::set<std::string> texts;
  for (const auto& entry : fs::directory_iterator(voiceOf(home))) {
    if (entry.path().extension() == ".txt") texts.insert(contentOf(entry.path()));
  }
  EXPECT_EQ(texts.size(), 3u);
}

// A full voice folder refuses a new sentence, and says so, but still takes one that replaces a
// sentence kept under its name.
TEST(Voice, AFullVoiceFolderRefusesNewSentencesOnly) {
  auto home = freshFolder("full-voice");
  auto folder = voiceOf(home);
  fs::create_directories(folder);
  fs::permissions(home / "vorel-speech" / "voice", fs::perms::owner_all);
  fs::permissions(folder, fs::perms::owner_all);
  std::vector<float> frame(13, 1.0f);
  for (std::size_t i = 0; i < linuxplatform::mostVoiceSentences; ++i) {
    std::string name = "kept-" + std::to_string(i);
    writeFile(folder / (name + ".mfc"), linuxplatform::formatFeatures(frame));
    writeFile(folder / (name + ".txt"), "a sentence\n");
  }
  auto recording = scratch() / "full-voice.wav";
  run("flite -voice rms -t \"" + prompts()[0] + "\" -o '" + recording.string() + "'");
  run("sox -D '" + recording.string() + "' -r 16000 '" +
      (scratch() / "full-voice-16k.wav").string() + "'");
  auto samples = readWav16(scratch() / "full-voice-16k.wav");
  std::string requests;
  for (const char* name : {"new-one", "kept-7"}) {
    nlohmann::json request = {{"name", name}, {"samples", samples.size()}, {"text", prompts()[0]}};
    requests += request.dump() + "\n";
    requests.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  }
  ProcessOptions options;
  options.arguments = {"check-sentences",
                       "--acoustic-model",
                       model.string(),
                       "--language-model",
                       (model.parent_path() / "en-us.lm.bin").string(),
                       "--dictionary",
                       (model.parent_path() / "cmudict-en-us.dict").string(),
                       "--voice-folder",
                       folder.string()};
  auto served =
      runProcess((fs::path(VOREL_HELPER).parent_path() / "vorel-speech-model-check").string(),
                 requests, options);
  EXPECT_EQ(served.status, 0) << served.out;
  auto answers = linesOf(served.out);
  ASSERT_EQ(answers.size(), 2u) << served.out;
  EXPECT_NE(answers[0].find("\"accepted\":false"), std::string::npos) << answers[0];
  EXPECT_NE(answers[0].find("200 sentences are kept, the most there is room for"),
            std::string::npos)
      << answers[0];
  EXPECT_NE(answers[1].find("\"accepted\":true"), std::string::npos) << answers[1];
  EXPECT_FALSE(fs::exists(folder / "new-one.txt"));
  EXPECT_EQ(contentOf(folder / "kept-7.txt"), prompts()[0] + "\n");
}

// An adaptation under way ends with its enrolment, whatever ends that: SIGKILL or SIGTERM to the
// client, or the voice forgotten meanwhile. Nothing is left running (SphinxTrain's programs
// included) and nothing left behind (the adaptation's scratch folder holds tens of megabytes).
TEST(Voice, AnAdaptationStoppedOrForgottenLeavesNothingRunningOrBehind) {
  // Whatever the client leaves running comes to this process, to be seen and reaped.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto recordings = freshFolder("stopped-adaptation-recordings");
  auto sentences = prompts();
  for (int i = 0; i < 12; ++i) {
    auto raw = recordings / "raw.wav";
    run("flite -voice awb -t \"" + sentences[i] + "\" -o '" + raw.string() + "'");
    run("sox -D '" + raw.string() + "' '" + (recordings / (std::to_string(i) + ".wav")).string() +
        "'");
    fs::remove(raw);
    writeFile(recordings / (std::to_string(i) + ".txt"), sentences[i]);
  }
  auto within = [](std::chrono::seconds limit, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  auto adapting = [](const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().filename().string().starts_with(".adapt-")) return true;
    }
    return false;
  };
  // Reaps what is left; whether nothing was.
  auto nothingLeft = [] {
    int status = 0;
    pid_t left;
    while ((left = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    return left < 0 && errno == ECHILD;
  };
  // enrol of the recordings into `home`, everything it says in `log`.
  auto startEnrol = [&](const fs::path& home, const fs::path& log) {
    ChildOptions options;
    options.arguments = {"enrol", "--recordings", recordings.string(),
                         "--helper=" + std::string(VOREL_HELPER)};
    options.environment = {"XDG_DATA_HOME=" + home.string(), "LANG=en_US.UTF-8"};
    options.input = ChildStream::null;
    options.logFile = log.string();
    return ChildProcess::start(client, options);
  };
  // Whether SphinxTrain's programs are at work on the voice: a set of sentences is being
  // estimated from in the scratch folder.
  auto estimating = [](const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (!entry.path().filename().string().starts_with(".adapt-")) continue;
      for (const char* set : {"trial", "final"}) {
        if (fs::exists(entry.path() / set, error)) return true;
      }
    }
    return false;
  };
  enum class End { kill, terminate, forget };
  for (End end : {End::kill, End::terminate, End::forget}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto home = freshFolder("stopped-adaptation");
    auto log = scratch() / "stopped-adaptation.log";
    auto enrol = startEnrol(home, log);
    ASSERT_TRUE(enrol) << enrol.error();
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return estimating(voiceOf(home)); }))
        << contentOf(log);
    if (end == End::forget) {
      auto forgot = clientIn(home, {"forget", "--voice"});
      EXPECT_EQ(forgot.status, 0) << forgot.err;
      auto ended = enrol->waitFor(std::chrono::seconds(20));
      ASSERT_TRUE(ended) << "enrol went on adapting a forgotten voice";
      EXPECT_EQ(ended->code, 1);
      EXPECT_NE(contentOf(log).find("your voice was forgotten while it was being adapted"),
                std::string::npos)
          << contentOf(log);
      EXPECT_FALSE(fs::exists(voiceOf(home)));
      EXPECT_TRUE(fs::is_empty(voiceOf(home).parent_path())) << "a forgotten voice left behind";
    } else {
      enrol->kill(end == End::kill ? SIGKILL : SIGTERM);
      auto ended = enrol->waitFor(std::chrono::seconds(20));
      ASSERT_TRUE(ended);
      if (end == End::terminate) {
        EXPECT_EQ(ended->code, 128 + SIGTERM) << contentOf(log);
      }
    }
    EXPECT_TRUE(within(std::chrono::seconds(20), nothingLeft))
        << "a program of the adaptation runs on";
    EXPECT_FALSE(adapting(voiceOf(home))) << "the adaptation's scratch folder is left behind";
    nothingLeft();
  }

  // Ctrl-C while the recordings are checked, the moment a sentence is kept: what is said to be
  // kept is what is.
  auto home = freshFolder("stopped-checking");
  auto log = scratch() / "stopped-checking.log";
  auto keptSentences = [&] {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(voiceOf(home), error)) {
      count += entry.path().extension() == ".txt";
    }
    return count;
  };
  auto enrol = startEnrol(home, log);
  ASSERT_TRUE(enrol) << enrol.error();
  ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return keptSentences() >= 3; }));
  enrol->kill(SIGINT);
  auto ended = enrol->waitFor(std::chrono::seconds(20));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 130);
  std::string said = contentOf(log);
  EXPECT_NE(said.find("stopped; " + std::to_string(keptSentences()) + " recordings were kept"),
            std::string::npos)
      << said;
  nothingLeft();
}

// A voice the model mishears, espeak-ng's en-us, is heard better once it has read a dozen of
// the prompts (file and live), and as before once forgotten.
TEST(Voice, AVoiceTheModelMishearsIsHeardBetterOnceEnrolled) {
  auto home = freshFolder("enrolled");
  auto recordings = freshFolder("espeak-recordings");
  auto sentences = prompts();
  for (int i = 0; i < 12; ++i) {
    std::string name = "sentence-" + std::to_string(i);
    // One sentence of the user's own, with a word the dictionary lacks.
    std::string text =
        i == 11 ? "We built a sandcastle on the beach near the old pier." : sentences[i];
    espoken(recordings / (name + ".wav"), text);
    writeFile(recordings / (name + ".txt"), text);
  }
  auto test = heldOutRecording();
  auto before = clientIn(home, {"transcribe", test.string(), "--format", "txt"});
  ASSERT_EQ(before.status, 0) << before.err;
  double werBefore = wordErrorRate(heldOutText, lowered(before.out));
  // Someone else on the same account: flite's slt, which the model hears well.
  auto other = scratch() / "someone-else.wav";
  run("flite -voice slt -t 'my friend sent me a photo of her new kitchen and the dog barked at "
      "the postman again this morning' -o " +
      other.string() + "-raw.wav");
  run("sox -D " + other.string() + "-raw.wav -r 16000 " + other.string());
  auto otherBefore = clientIn(home, {"transcribe", other.string(), "--format", "txt"});
  ASSERT_EQ(otherBefore.status, 0) << otherBefore.err;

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
  // The enrolment fits its user, not them: they are heard with the general model.
  auto otherAfter = clientIn(home, {"transcribe", other.string(), "--format", "txt", "--verbose"});
  EXPECT_EQ(otherAfter.out, otherBefore.out);
  EXPECT_EQ(otherAfter.err, "vorel-speech-client: " + other.string() +
                                ": wideband audio: heard through the general model (your voice's "
                                "adaptation fits this voice worse)\n");
  auto ownVerbose = clientIn(home, {"transcribe", test.string(), "--format", "txt", "--verbose"});
  EXPECT_EQ(ownVerbose.out, after.out);
  EXPECT_EQ(ownVerbose.err, "vorel-speech-client: " + test.string() +
                                ": wideband audio: heard through your voice's adaptation\n");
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
  linuxplatform::ModelFiles files;
  files.acousticModel = model;
  files.languageModel = model.parent_path() / "en-us.lm.bin";
  files.dictionary = model.parent_path() / "cmudict-en-us.dict";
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

  // Means other than the adaptation's, whole, with a summary made to match them.
  auto placeMatching = [&](const linuxplatform::S3Parameters& values) {
    std::string other = linuxplatform::formatS3(values);
    writeFile(meansFile, other);
    auto named = summary;
    named["means"]["size"] = other.size();
    named["means"]["sha256"] = linuxplatform::sha256Hex(other);
    writeFile(folder / "adaptation.json", named.dump());
  };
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
         placeMatching(fewer);
       },
       "made for another model"},
      {"means that are not numbers",
       [&] {
         auto broken = *means;
         broken.values[100] = std::nanf("");
         placeMatching(broken);
       },
       "bad values"},
      // Whole, checksummed and summed up, but no adaptation of the model's means: zeros, or
      // the model's own shuffled.
      {"means of zeros, their summary made to match",
       [&] {
         auto zeros = *means;
         std::fill(zeros.values.begin(), zeros.values.end(), 0.0f);
         placeMatching(zeros);
       },
       "not an adaptation of the model's own"},
      {"the model's means shuffled, their summary made to match",
       [&] {
         auto shuffled = *means;
         std::shuffle(shuffled.values.begin(), shuffled.values.end(), std::mt19937(7));
         placeMatching(shuffled);
       },
       "not an adaptation of the model's own"},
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
