// The recognition pipeline's parts on their own: the endpoint rules over tables of speech and
// silence frames, and the decoder pool over a stand-in recogniser whose timing the test holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "DecoderPool.h"
#include "Recogniser.h"
#include "TranscriptStage.h"
#include "UtteranceFinder.h"

namespace vorel::linuxplatform {
namespace {

constexpr std::int64_t frameSamples = ListenConfig::frameSamples;

// Runs of frames: how many, whether they are speech, and how loud (a constant sample value).
struct FrameRun {
  int frames;
  bool speech;
  std::int16_t level = 0;
};

// What the finder says for a script of runs, one word an event: "opened@53:23" is an utterance
// opened at the 53rd frame, starting at frame 23; "closed@120:23+97" one closed at frame 120,
// starting at frame 23 with 97 frames heard (":cut" when it was cut without a pause, "/117"
// when its audio was made out to 117 frames).
std::string eventsOf(const std::vector<FrameRun>& script, std::int64_t audioFrames = -1) {
  UtteranceFinder finder;
  if (audioFrames >= 0) finder.setAudioLength(audioFrames * frameSamples);
  std::ostringstream said;
  int at = 0;
  auto describe = [&](const UtteranceEvent& e) {
    using Kind = UtteranceEvent::Kind;
    const char* names[] = {"opened", "closed", "quiet", "paused"};
    said << (said.tellp() > 0 ? " " : "") << names[static_cast<int>(e.kind)] << '@' << at << ':'
         << e.start / frameSamples;
    if (e.kind == Kind::paused) said << '=' << e.pauseMs;
    if (e.kind == Kind::closed) {
      if (e.cut) said << ":cut";
      said << '+' << e.heard / frameSamples;
      if (e.audio.size() != static_cast<std::size_t>(e.heard)) {
        said << '/' << e.audio.size() / frameSamples;
      }
    }
  };
  for (const auto& run : script) {
    std::vector<std::int16_t> frame(frameSamples, run.level);
    for (int i = 0; i < run.frames; ++i) {
      ++at;
      for (const auto& e : finder.take(frame, run.speech)) describe(e);
    }
  }
  for (const auto& e : finder.finish()) describe(e);
  return said.str();
}

TEST(UtteranceFinder, EndpointRules) {
  struct Case {
    const char* name;
    std::vector<FrameRun> script;
    std::string events;
  };
  const bool S = true, Q = false;
  // Loud speech, and speech at a tenth of the level: the quietest place in a stretch of words.
  const FrameRun dip{5, S, 300};
  auto loud = [](int frames) { return FrameRun{frames, true, 3000}; };
  for (const auto& c : std::vector<Case>{
           {"silence: a report every second, up to the 300 ms that may open an utterance",
            {{250, Q}},
            "quiet@100:70 quiet@200:170"},
           {"two frames of speech are no utterance", {{2, S}, {50, Q}}, ""},
           {"speech opens with the 300 ms before it, a 350 ms pause closes",
            {{50, Q}, {3, S}, {40, S}, {35, Q}, {10, Q}},
            "opened@53:23 closed@128:23+105 paused@138:23=-1"},
           {"a pause one frame short does not close",
            {{3, S}, {34, Q}, {3, S}, {35, Q}},
            "opened@3:0 closed@75:0+75 paused@75:0=-1"},
           {"past 5 s, speech after a 150 ms pause opens the next utterance",
            {{3, S}, {500, S}, {15, Q}, {10, S}, {35, Q}},
            "opened@3:0 closed@519:0+518/538 opened@519:518 closed@563:518+45 paused@563:518=-1"},
           {"past 2 s, speech after a 250 ms pause opens the next utterance",
            {{3, S}, {200, S}, {25, Q}, {10, S}, {35, Q}},
            "opened@3:0 closed@229:0+218/238 opened@229:218 closed@273:218+55 paused@273:218=-1"},
           {"past 2 s, a 240 ms pause does not",
            {{3, S}, {200, S}, {24, Q}, {10, S}, {35, Q}},
            "opened@3:0 closed@272:0+272 paused@272:0=-1"},
           {"before 5 s, a 150 ms pause does not",
            {{3, S}, {400, S}, {15, Q}, {100, S}},
            "opened@3:0 closed@518:0+518"},
           {"by 10 s without a pause: cut inside the quietest 50 ms past 5 s, and go on",
            {loud(3), loud(697), dip, loud(400)},
            "opened@3:0 closed@1000:0:cut+702/735 opened@1000:702 closed@1105:702+403"},
           {"a dip before 5 s is no place to cut: the latest of the quietest",
            {loud(3), loud(297), dip, loud(800)},
            "opened@3:0 closed@1000:0:cut+997/1030 opened@1000:997 closed@1105:997+108"},
           {"the end of the audio closes what is open",
            {{3, S}, {10, S}},
            "opened@3:0 closed@13:0+13"},
       }) {
    EXPECT_EQ(eventsOf(c.script), c.events) << c.name;
  }
  // The last frame padded past the audio is not reported.
  EXPECT_EQ(eventsOf({{3, S}, {10, S}}, 12), "opened@3:0 closed@13:0+12");
  // A quiet report counts from the end of the utterance before it.
  EXPECT_EQ(eventsOf({{3, S}, {35, Q}, {100, Q}}),
            "opened@3:0 closed@38:0+38 paused@73:0=700 quiet@138:108");
  // The pause after an utterance is told when speech opens the next one (less that speech).
  EXPECT_EQ(eventsOf({{3, S}, {35, Q}, {25, Q}, {5, S}, {20, Q}}),
            "opened@3:0 closed@38:0+38 paused@66:0=600 opened@66:38 closed@88:38+50/65");
}

// A stand-in recogniser: an utterance's first sample names its one word, and a decode of an
// utterance named in `held` waits until the test lets it go.
class HeldDecoder final : public UtteranceDecoder {
 public:
  struct Control {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> held;     // names whose decode waits
    std::vector<int> decoded;  // names decoded, in the order they started
    void release(int name) {
      std::lock_guard lock(mutex);
      std::erase(held, name);
      changed.notify_all();
    }
    void awaitDecoding(int name) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return std::count(decoded.begin(), decoded.end(), name) > 0; });
    }
  };
  explicit HeldDecoder(Control& control) : control_(control) {}
  std::optional<std::vector<RecognisedWord>> decodeWhole(
      std::span<const std::int16_t> utterance) override {
    int name = utterance.empty() ? -1 : utterance[0];
    std::unique_lock lock(control_.mutex);
    control_.decoded.push_back(name);
    control_.changed.notify_all();
    control_.changed.wait(lock, [&] {
      return std::find(control_.held.begin(), control_.held.end(), name) == control_.held.end();
    });
    return std::vector<RecognisedWord>{{"word" + std::to_string(name), 0, 10}};
  }
  bool adapt(const std::filesystem::path&) override { return false; }

 private:
  Control& control_;
};

struct Pool {
  HeldDecoder::Control control;
  std::mutex mutex;
  std::vector<std::string> delivered;
  std::atomic<int> made{0};
  TranscriptStage stage{[this](TranscriptionResult result) {
    std::lock_guard lock(mutex);
    if (!result.isFinal) {
      delivered.push_back("~" + result.text);
    } else {
      delivered.push_back(result.text.empty() ? "(quiet)" : result.text);
    }
  }};
  std::unique_ptr<DecoderPool> pool;

  explicit Pool(int most, bool factoryWorks = true, std::size_t waitingAtMost = 0) {
    std::vector<std::unique_ptr<UtteranceDecoder>> loaded;
    loaded.push_back(std::make_unique<HeldDecoder>(control));
    pool = std::make_unique<DecoderPool>(
        std::move(loaded), most,
        [this, factoryWorks]() -> std::unique_ptr<UtteranceDecoder> {
          ++made;
          if (!factoryWorks) return nullptr;
          return std::make_unique<HeldDecoder>(control);
        },
        DecoderPool::Output{[this](UtteranceResults results, int pauseMs) {
                              stage.final(std::move(results.results), std::move(results.words),
                                          pauseMs);
                            },
                            [this](TranscriptionResult heard, bool afterResults) {
                              stage.provisional(std::move(heard), afterResults);
                            }},
        waitingAtMost);
  }
  static DecoderPool::Utterance utterance(int name) {
    return {100 * name, std::vector<std::int16_t>(1600, static_cast<std::int16_t>(name)),
            700,        1600,
            2000,       false,
            {},         {}};
  }
  void decode(int name) { pool->decode(utterance(name)); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return delivered;
  }
};

TEST(DecoderPool, DeliversInTheOrderGivenWhateverOrderDecodesEnd) {
  Pool p(2);
  p.control.held = {1};
  p.decode(1);
  p.control.awaitDecoding(1);
  p.decode(2);
  p.control.awaitDecoding(2);  // on the second recogniser, made for it
  p.pool->deliver({"", {sampleTime(0), sampleTime(0)}, true});
  EXPECT_TRUE(p.seen().empty()) << "nothing before the first utterance's results";
  p.control.release(1);
  p.pool->drain();
  EXPECT_EQ(p.seen(), (std::vector<std::string>{"Word1.", "Word2.", "(quiet)"}));
  EXPECT_EQ(p.made, 1);
}

// Provisional text goes out at once, also while finals are decoded, and holds the text of every
// utterance whose results are not out yet: for one cut off, only what was shown for it; results
// wait for a pause that goes on, and no provisional text follows the results of its speech.
TEST(DecoderPool, ProvisionalTextNeverWaitsAndNeverFollowsItsResults) {
  Pool p(1);
  p.control.held = {1, 2};
  p.pool->provisional("one", 0, 100);
  p.decode(1);  // "one" is now the provisional text of utterance 1
  p.control.awaitDecoding(1);
  p.pool->provisional("two three", 200, 300);
  auto cut = Pool::utterance(2);  // cut after "two": "three" is the open utterance's
  cut.shown = "two";
  cut.pauseGoesOn = true;
  p.pool->decode(std::move(cut));
  p.pool->provisional("three", 300, 400);
  EXPECT_EQ(p.seen(), (std::vector<std::string>{"~One", "~One two three", "~One two three"}));
  p.control.release(1);
  p.control.awaitDecoding(2);  // delivered utterance 1 before it took the next
  EXPECT_EQ(p.seen(), (std::vector<std::string>{"~One", "~One two three", "~One two three",
                                                "Word1.", "~Two three"}));
  p.control.release(2);
  p.pool->pauseEnded(600);
  p.pool->drain();
  EXPECT_EQ(p.seen(), (std::vector<std::string>{"~One", "~One two three", "~One two three",
                                                "Word1.", "~Two three", "Word2", "~three"}));
}

TEST(DecoderPool, HoldsTwoUtterancesARecogniserWaitingAndThenTheCallerWaits) {
  Pool p(1, /*factoryWorks=*/false, /*waitingAtMost=*/2);
  p.control.held = {1};
  p.decode(1);
  p.control.awaitDecoding(1);
  p.decode(2);
  p.decode(3);
  std::atomic<bool> returned{false};
  std::jthread fourth([&] {
    p.decode(4);
    returned = true;
  });
  // The fourth is seen waiting for room, which a decode that never waits never is.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (p.pool->callersWaiting() == 0 && !returned &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(p.pool->callersWaiting(), 1) << "two wait already: the fourth waits for room";
  EXPECT_FALSE(returned);
  p.control.release(1);
  fourth.join();
  p.pool->drain();
  EXPECT_EQ(p.seen(), (std::vector<std::string>{"Word1.", "Word2.", "Word3.", "Word4."}));
}

TEST(DecoderPool, WithoutMoreRecognisersTheOneThereIsDecodesEverything) {
  Pool p(3, /*factoryWorks=*/false);
  p.control.held = {1};
  p.decode(1);
  p.control.awaitDecoding(1);
  p.decode(2);  // a second worker is started; it cannot make a recogniser, and leaves
  p.control.release(1);
  p.pool->drain();
  EXPECT_EQ(p.seen(), (std::vector<std::string>{"Word1.", "Word2."}));
  EXPECT_EQ(p.control.decoded, (std::vector<int>{1, 2})) << "both on the one recogniser there is";
}

// The speech detector over runs of frames at a level (dBFS, -100 for digital silence): which
// frames of the last run it takes for speech.
TEST(SpeechDetector, TellsSpeechFromItsNoiseFloor) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, double>> runs;  // frames, level
    bool speech;                               // the last run's last frame
  };
  auto frameAt = [](double dbfs) {
    // A square wave at the level: its root mean square is its amplitude.
    auto amplitude = static_cast<std::int16_t>(std::lround(32768.0 * std::pow(10.0, dbfs / 20)));
    std::vector<std::int16_t> frame(frameSamples);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? amplitude : -amplitude;
    return frame;
  };
  const std::vector<Case> cases = {
      {"speech after digital silence", {{50, -100}, {5, -30}}, true},
      {"speech from the first frame", {{5, -30}}, true},
      {"a quiet room's hum is the floor", {{100, -55}, {5, -55}}, false},
      {"speech 20 dB over a noisy floor", {{100, -45}, {5, -25}}, true},
      {"10 dB over the floor is not enough", {{100, -45}, {5, -35}}, false},
      {"quieter than -60 dBFS is never speech", {{100, -100}, {5, -65}}, false},
      {"the floor follows a room that gets louder", {{100, -70}, {800, -40}, {5, -40}}, false},
      {"and still hears speech over it", {{100, -70}, {800, -40}, {5, -20}}, true},
  };
  for (const auto& c : cases) {
    SpeechDetector detector;
    bool last = false;
    for (auto [frames, level] : c.runs) {
      auto frame = frameAt(level);
      for (int i = 0; i < frames; ++i) last = detector.isSpeech(frame);
    }
    EXPECT_EQ(last, c.speech) << c.what;
  }
}

// Stand-in recognisers for the whole pipeline: the audio is bursts of a square wave, one word
// each, whose amplitude names the word (1000 + 100 k is "wk"); a word is a run of loud frames.
std::vector<RecognisedWord> burstWords(std::span<const std::int16_t> audio) {
  std::vector<RecognisedWord> words;
  int frames = static_cast<int>(audio.size() / frameSamples);
  for (int f = 0; f < frames; ++f) {
    int peak = 0;
    for (std::size_t i = 0; i < frameSamples; ++i) {
      peak = std::max(peak, std::abs(static_cast<int>(audio[f * frameSamples + i])));
    }
    if (peak < 500) continue;
    std::string name = "w" + std::to_string((peak - 1000 + 50) / 100);
    if (!words.empty() && words.back().past == f && words.back().spelling == name) {
      words.back().past = f + 1;
    } else {
      words.push_back({name, f, f + 1});
    }
  }
  return words;
}

// Adapted to a transform, a stand-in's words end in "x" (heard through it).
std::vector<RecognisedWord> heardThrough(std::vector<RecognisedWord> words, bool adapted) {
  if (adapted) {
    for (auto& word : words) word.spelling += "x";
  }
  return words;
}

class BurstWhole final : public UtteranceDecoder {
 public:
  std::optional<std::vector<RecognisedWord>> decodeWhole(
      std::span<const std::int16_t> utterance) override {
    return heardThrough(burstWords(utterance), adapted_);
  }
  bool adapt(const std::filesystem::path& transform) override {
    adapted_ = !transform.empty();
    return true;
  }

 private:
  bool adapted_ = false;
};

class BurstRunning final : public RunningDecoder {
 public:
  explicit BurstRunning(std::size_t* given = nullptr) : given_(given) {}
  void begin() override { heard_.clear(); }
  void add(std::span<const std::int16_t> samples) override {
    heard_.insert(heard_.end(), samples.begin(), samples.end());
    if (given_) *given_ += samples.size();
  }
  std::vector<RecognisedWord> provisionalWords() override {
    return heardThrough(burstWords(heard_), adapted_);
  }
  void end() override {}
  bool adapt(const std::filesystem::path& transform) override {
    adapted_ = !transform.empty();
    return true;
  }

 private:
  bool adapted_ = false;
  std::vector<std::int16_t> heard_;
  std::size_t* given_;  // every sample it was given, counted
};

// Bursts of 300 ms: three with short gaps, a pause, then 14 s of speech with no pause long
// enough to end an utterance (so it is cut), then a pause and two more.
std::vector<std::int16_t> burstAudio() {
  std::vector<std::int16_t> audio;
  int k = 0;
  auto burst = [&] {
    auto amplitude = static_cast<std::int16_t>(1000 + 100 * k++);
    for (int i = 0; i < 4800; ++i) audio.push_back(i % 2 ? amplitude : -amplitude);
  };
  auto gap = [&](int ms) { audio.insert(audio.end(), ms * 16, 0); };
  gap(500);
  for (int i = 0; i < 3; ++i) burst(), gap(100);
  gap(800);
  for (int i = 0; i < 37; ++i) burst(), gap(80);
  gap(800);
  for (int i = 0; i < 2; ++i) burst(), gap(100);
  gap(1000);
  return audio;
}

struct Heard {
  std::vector<std::string> finals;       // "text@start+length" in ms
  std::vector<std::string> provisional;  // texts
};

// `adaptAt`: the recogniser adapts to a channel once it has had that many samples.
Heard hearInChunks(const std::vector<std::int16_t>& audio, std::size_t chunk,
                   std::size_t* runningGiven = nullptr, std::size_t adaptAt = SIZE_MAX) {
  Heard heard;
  std::mutex mutex;
  auto recogniser = Recogniser::make(
      std::make_unique<BurstRunning>(runningGiven), std::make_unique<BurstWhole>(),
      [&](TranscriptionResult result) {
        std::lock_guard lock(mutex);
        if (!result.isFinal) {
          heard.provisional.push_back(result.text);
        } else if (!result.text.empty()) {
          heard.finals.push_back(
              result.text + "@" + std::to_string(std::lround(result.range.start.seconds() * 1e3)) +
              "+" + std::to_string(std::lround(result.range.duration.seconds() * 1e3)));
        }
      });
  for (std::size_t at = 0; at < audio.size(); at += chunk) {
    if (at == adaptAt) recogniser->adaptChannel("narrowband");
    recogniser->feed(std::span(audio).subspan(at, std::min(chunk, audio.size() - at)));
  }
  recogniser->flush();
  std::lock_guard lock(mutex);
  return heard;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    std::transform(word.begin(), word.end(), word.begin(), ::tolower);
    std::erase_if(word, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
    words.push_back(word);
  }
  return words;
}

// Live, the channel is known only after some speech: the utterances that end after it is
// adapted to are decoded through its adaptation, and the running decode takes it at the next
// utterance it begins; what was decoded before keeps what it had.
TEST(Recogniser, AChannelAdaptedToServesWhatEndsAfterIt) {
  auto audio = burstAudio();
  // 2.3 s: the first three words' utterance has ended (at 2.05 s), the long stretch not begun.
  auto heard = hearInChunks(audio, 160, nullptr, 36800);
  ASSERT_GE(heard.finals.size(), 2u);
  EXPECT_EQ(heard.finals.front().substr(0, heard.finals.front().find('@')), "W0 w1 w2");
  for (std::size_t i = 1; i < heard.finals.size(); ++i) {
    for (const auto& word : wordsOf(heard.finals[i].substr(0, heard.finals[i].find('@')))) {
      EXPECT_TRUE(word.ends_with("x")) << heard.finals[i];
    }
  }
  bool adaptedShown = false;
  for (const auto& text : heard.provisional) {
    for (const auto& word : wordsOf(text)) {
      if (word == "w3x") adaptedShown = true;
      EXPECT_NE(word, "w3") << "the running decode began the stretch adapted";
    }
  }
  EXPECT_TRUE(adaptedShown);
}

TEST(Recogniser, AudioInAnyPiecesGivesTheSameFinalsAndACutNeverShowsWordsTwice) {
  auto audio = burstAudio();
  auto whole = hearInChunks(audio, 4800);
  std::vector<std::string> said;
  for (const auto& final : whole.finals) {
    for (auto& word : wordsOf(final.substr(0, final.find('@')))) said.push_back(word);
  }
  std::vector<std::string> expected;
  for (int k = 0; k < 42; ++k) expected.push_back("w" + std::to_string(k));
  EXPECT_EQ(said, expected) << "every word once, in order, across the cuts";
  EXPECT_GE(whole.finals.size(), 4u) << "the long stretch is cut";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{160}, std::size_t{4800}}) {
    auto heard = chunk == 4800 ? whole : hearInChunks(audio, chunk);
    EXPECT_EQ(heard.finals, whole.finals) << "in chunks of " << chunk;
    EXPECT_FALSE(heard.provisional.empty());
    for (const auto& text : heard.provisional) {
      auto words = wordsOf(text);
      std::set<std::string> distinct(words.begin(), words.end());
      EXPECT_EQ(distinct.size(), words.size())
          << "shown twice: " << text << " (chunks of " << chunk << ")";
    }
    // The provisional text keeps up: by the end of the long stretch it had shown its last word.
    EXPECT_TRUE(std::any_of(
        heard.provisional.begin(), heard.provisional.end(), [](const std::string& text) {
          return text.find("W39") != std::string::npos || text.find("w39") != std::string::npos;
        }));
  }
}

// Live, the running decode hears each utterance's speech with a little before it, and of a
// pause only what speech resumes after: never the pause that ends the utterance, whose final
// is on its way, nor all that is kept before the speech.
TEST(Recogniser, TheRunningDecodeHearsSpeechNotThePausesAroundIt) {
  std::vector<std::int16_t> audio;
  auto gap = [&](int ms) { audio.insert(audio.end(), ms * 16, 0); };
  gap(1000);
  for (int k = 0; k < 3; ++k) {
    auto amplitude = static_cast<std::int16_t>(1000 + 100 * k);
    for (int i = 0; i < 4800; ++i) audio.push_back(i % 2 ? amplitude : -amplitude);
    gap(1500);
  }
  std::size_t given = 0;
  auto heard = hearInChunks(audio, 1600, &given);
  EXPECT_EQ(heard.finals.size(), 3u);
  for (const char* word : {"w0", "w1", "w2"}) {
    EXPECT_TRUE(std::any_of(heard.provisional.begin(), heard.provisional.end(),
                            [&](const std::string& text) {
                              auto words = wordsOf(text);
                              return std::find(words.begin(), words.end(), word) != words.end();
                            }))
        << word << " was never shown";
  }
  ListenConfig config;
  // Each: the lead, the speech, what of the pause the finder needs to know it is one, and a
  // block's rounding at most.
  auto most = 3 * ListenConfig::samples(config.runningLeadMs + 300 + config.runningPauseMs +
                                        config.decodeBlockMs);
  EXPECT_LE(static_cast<std::int64_t>(given), most);
}

}  // namespace
}  // namespace vorel::linuxplatform
