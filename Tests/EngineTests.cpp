// The engine's decisions around the recogniser, against the scripted platform.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "ScriptedPlatform.h"
#include "SpeechEngine.h"
#include "VorelSpeech.h"

namespace vorel {
namespace {

using testing::ScriptedPlatform;
using testing::ScriptedResult;

// Drives the static functions of SpeechEngine and VorelSpeech against a ScriptedPlatform. The
// platform's fields set the offered locales, the current locale, the OS version, the asset status,
// the file's rate and length, the scripted results and the errors, and its calls() log records
// which recogniser operations were reached. Each test fills those fields, calls one function and
// compares the return value, the emitted events or the call log with what is expected. Table rows
// build a fresh platform each, so no state carries from one row to the next.
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(SupportedLocales, PutTheUsersLocaleFirstAndSortTheRest) {
  // One row: the locales the platform offers, its current locale in any spelling, and the order
  // expected back; name is printed when a row fails.
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    std::string current;
    std::vector<std::string> expected;
  };
  // Row one traced: "en_US" resolves to "en-US", which is put first once, and the rest, fr-FR and
  // de-DE, are sorted to de-DE, fr-FR. The duplicate row shows that sorting does not deduplicate.
  // The last row, with an empty current, shows the order is by byte value: 'U' comes before 'u',
  // so "en-US" precedes "en-us".
  for (const auto& c : std::vector<Case>{
           {"current listed once, at the head",
            {"fr-FR", "en-US", "de-DE"},
            "en_US",
            {"en-US", "de-DE", "fr-FR"}},
           {"no equivalent: simply sorted",
            {"fr-FR", "en-US", "de-DE"},
            "ja-JP",
            {"de-DE", "en-US", "fr-FR"}},
           {"duplicates other than the current stay",
            {"fr-FR", "en-US", "fr-FR"},
            "en-US",
            {"en-US", "fr-FR", "fr-FR"}},
           {"upper case sorts before lower case",
            {"zh-Hans", "en-us", "en-US"},
            "",
            {"en-US", "en-us", "zh-Hans"}},
       }) {
    // A new platform per row, so no row sees another's locales.
    ScriptedPlatform platform;
    platform.locales = c.offered;
    platform.current = c.current;
    EXPECT_EQ(SpeechEngine::supportedLocales(platform), c.expected) << c.name;
  }
}

TEST(SupportedLocales, CurrentEquivalentComesFirstEvenWhenNotListed) {
  ScriptedPlatform platform;
  platform.locales = {};
  platform.current = "en_US";  // resolved through an equivalence, though nothing is listed
  // The head entry comes from the current locale's equivalent alone, not from the offered list.
  EXPECT_EQ(SpeechEngine::supportedLocales(platform), std::vector<std::string>{"en-US"});
  platform.current = "";
  // An empty current adds no head entry, so an empty offer gives an empty list.
  EXPECT_EQ(SpeechEngine::supportedLocales(platform), std::vector<std::string>{});
}

TEST(AssetState, MapsTheInventory) {
  struct Case {
    AssetStatus status;
    AssetState expected;
  };
  // Each status maps to the state of the same name; downloading carries zero counts, and unknown
  // falls back to unsupported.
  for (const auto& c : std::vector<Case>{{AssetStatus::unsupported, AssetState::unsupported()},
                                         {AssetStatus::supported, AssetState::supported()},
                                         {AssetStatus::downloading, AssetState::downloading(0, 0)},
                                         {AssetStatus::installed, AssetState::installed()},
                                         {AssetStatus::unknown, AssetState::unsupported()}}) {
    ScriptedPlatform platform;
    platform.status = c.status;
    // "en_US" has an equivalent, so the inventory is consulted and its status decides.
    EXPECT_EQ(SpeechEngine::assetState(platform, "en_US"), c.expected);
  }
}

TEST(AssetState, ALocaleWithoutEquivalentIsUnsupportedWithoutAskingTheInventory) {
  ScriptedPlatform platform;
  // fr-FR has no equivalent here, so the answer comes before any platform call, which the empty
  // log proves.
  EXPECT_EQ(SpeechEngine::assetState(platform, "fr-FR"), AssetState::unsupported());
  EXPECT_TRUE(platform.calls().empty());
}

TEST(Gate, BelowTheFloorEveryOperationGivesItsFixedAnswer) {
  ScriptedPlatform platform;
  // 15.6.1 is below the floor, so every VorelSpeech entry point below must answer without the
  // recogniser.
  platform.version = {15, 6, 1};
  EXPECT_EQ(VorelSpeech::platform(platform), (PlatformStatus{false, "macOS 15.6.1"}));
  EXPECT_TRUE(VorelSpeech::supportedLocales(platform).empty());
  EXPECT_EQ(VorelSpeech::assetState(platform, ""), AssetState::unsupported());
  std::vector<AssetState> states;
  // installAssets both returns unsupported and reports it once through the callback, so a caller
  // that only watches the callback still sees an end.
  EXPECT_EQ(VorelSpeech::installAssets(platform, "en-US",
                                       [&](const AssetState& s) { states.push_back(s); }),
            AssetState::unsupported());
  EXPECT_EQ(states, std::vector{AssetState::unsupported()});
  std::vector<SpeechEvent> events;
  VorelSpeech::transcribe(platform, "/x.wav", "en-US",
                          [&](const SpeechEvent& e) { events.push_back(e); });
  // transcribe gives exactly one failed event with a fixed reason and nothing else.
  EXPECT_EQ(events, std::vector{SpeechEvent::failed("Voice needs iOS 26")});
  EXPECT_TRUE(platform.calls().empty()) << "nothing below the floor reaches the recogniser";
}

TEST(Gate, ComparesMajorThenMinorThenPatch) {
  struct Case {
    OperatingSystemVersion version;
    PlatformStatus expected;
  };
  // 25.9.9 fails although its minor and patch exceed 26.0.0's, so the major decides first; the
  // status text is "macOS " plus the dotted triple.
  for (const auto& c : std::vector<Case>{{{26, 0, 0}, {true, "macOS 26.0.0"}},
                                         {{26, 1, 0}, {true, "macOS 26.1.0"}},
                                         {{25, 9, 9}, {false, "macOS 25.9.9"}},
                                         {{27, 0, 0}, {true, "macOS 27.0.0"}},
                                         {{15, 6, 1}, {false, "macOS 15.6.1"}}}) {
    ScriptedPlatform platform;
    platform.version = c.version;
    EXPECT_EQ(VorelSpeech::platform(platform), c.expected);
    // floorMet must agree with the floorMet of platform().
    EXPECT_EQ(VorelSpeech::floorMet(platform), c.expected.floorMet);
  }
}

TEST(Milliseconds, RoundsHalfAwayFromZeroAndClamps) {
  struct Case {
    MediaTime time;
    std::uint64_t ms;
  };
  // The flag is set on an otherwise valid 1/1, so the flag alone has to make the time non-numeric.
  MediaTime infinite = MediaTime::make(1, 1);
  infinite.flags |= MediaTime::positiveInfinity;
  // Each value is value/timescale seconds in milliseconds: 1/2000 s is 0.5 ms and rounds to 1,
  // 5/2000 is 2.5 and rounds to 3, 2499/1000000 is 2.499 and gives 2. Int64 max seconds is far
  // more milliseconds than a uint64 holds, so the result clamps to maxU64.
  for (const auto& c : std::vector<Case>{
           {MediaTime::make(1, 2000), 1},          // 0.5 ms rounds up
           {MediaTime::make(5, 2000), 3},          // 2.5 ms
           {MediaTime::make(2499, 1'000'000), 2},  // 2.499 ms
           {MediaTime::make(-1, 600), 0},          // negative
           {MediaTime::invalid(), 0},              // not numeric
           {infinite, 0},
           {MediaTime::make(1480, 1000), 1480},
           {MediaTime::make(std::numeric_limits<std::int64_t>::max(), 1), maxU64},  // saturates
       }) {
    EXPECT_EQ(SpeechEngine::milliseconds(c.time), c.ms) << c.time.value << "/" << c.time.timescale;
  }
}

TEST(FileDuration, TruncatesAndSaturates) {
  // 120 frames at 48000 Hz is 2.5 ms and truncates to 2, unlike milliseconds(), which rounds the
  // same 2.5 to 3.
  EXPECT_EQ(SpeechEngine::fileDurationMs(48000, 120), 2u);  // 2.5 ms
  EXPECT_EQ(SpeechEngine::fileDurationMs(16000, 16000), 1000u);
  // A zero frame count, a NaN rate or a negative count all give 0.
  EXPECT_EQ(SpeechEngine::fileDurationMs(0, 16000), 0u);
  EXPECT_EQ(SpeechEngine::fileDurationMs(std::nan(""), 16000), 0u);
  EXPECT_EQ(SpeechEngine::fileDurationMs(16000, -160000), 0u);
  // A rate of 1e-300 makes the quotient overflow any uint64, so the result saturates.
  EXPECT_EQ(SpeechEngine::fileDurationMs(1e-300, std::numeric_limits<std::int64_t>::max()), maxU64);
}

TEST(Trimmed, RemovesOnlyOuterWhiteSpace) {
  // Only the ends are trimmed; the double space inside stays.
  EXPECT_EQ(SpeechEngine::trimmed(" good  morning \n"), "good  morning");
  // Trimming goes by Unicode white space: a no-break space, an ideographic space and a line
  // separator are removed along with the tab.
  EXPECT_EQ(SpeechEngine::trimmed("\u00A0\u3000x y\u2028\t"), "x y");
  EXPECT_EQ(SpeechEngine::trimmed(" \r\n "), "");
  // A multi-byte letter at the end is not taken for white space.
  EXPECT_EQ(SpeechEngine::trimmed("café"), "café");
}

// A segment keeps the line breaks that open its words (a dictated new paragraph before them),
// and nothing else at its ends.
TEST(Trimmed, ASegmentKeepsOnlyTheLineBreaksOpeningItsWords) {
  // A line break kept at the front must open the text directly; any white space before it or
  // between it and the words makes the whole front trimmed.
  for (const auto& [text, segment] : std::vector<std::pair<std::string, std::string>>{
           {"\n\nThe next day. \n", "\n\nThe next day."},
           {"\nDear Anna", "\nDear Anna"},
           {" \n\nword", "word"},  // white space first: a platform's, trimmed
           {"\n\n word", "word"},  // white space between: trimmed
           {"\n\n", ""},           // nothing after it
           {"a\n\nb\n\n", "a\n\nb"},
       }) {
    EXPECT_EQ(SpeechEngine::segmentText(text), segment) << text;
  }
}

// Runs a transcription and collects its events.
struct Transcription {
  // Scripted per test; run() passes it to transcribe.
  ScriptedPlatform platform;
  std::vector<SpeechEvent> events;
  std::mutex mutex;

  // A default stop_token never signals a stop, so run() without one goes to the end.
  void run(const std::string& locale = "en-US", std::stop_token cancel = {}) {
    SpeechEngine::transcribe(
        platform, "/audio.wav", locale,
        [this](const SpeechEvent& e) {
          // transcribe may call back on the running thread while count() reads from the test
          // thread, hence the lock.
          std::lock_guard guard(mutex);
          events.push_back(e);
        },
        cancel);
  }
  std::size_t count() {
    std::lock_guard guard(mutex);
    return events.size();
  }
};

TEST(Transcribe, ReportsSegmentsAndProgressThenDone) {
  Transcription t;
  t.platform.fileSampleRate = 48000;
  // At 48000 Hz, 120 frames is 2.5 ms, so the total reported is 2.
  t.platform.fileFrames = 120;                                 // 2.5 ms, truncated to 2
  t.platform.results = {{" Good morning. \n", 0, 5.0 / 2000},  // ends at 2.5 ms: rounds to 3
                        {" \n ", 0.001, 0.002},                // no text: progress only
                        {"again", 0.0005, 0.0015}};
  t.run();
  // " Good morning. \n" trims to "Good morning." and spans 0 to 3 ms. The blank result gives only
  // its progress. "again" spans 0.5 ms to 1.5 ms, which round to 1 and 2. Each result is followed
  // by progress(2, 2), and done ends the run.
  EXPECT_EQ(t.events, (std::vector<SpeechEvent>{
                          SpeechEvent::segments({{"Good morning.", 0, 3}}),
                          SpeechEvent::progress(2, 2),
                          SpeechEvent::progress(2, 2),
                          SpeechEvent::segments({{"again", 1, 2}}),
                          SpeechEvent::progress(2, 2),
                          SpeechEvent::done(),
                      }));
  // The transcriber is made before the file is opened, and finishing comes only after analysis.
  EXPECT_EQ(t.platform.calls(), (std::vector<std::string>{"transcriber en-US", "open /audio.wav",
                                                          "analyzeSequence", "finalizeAndFinish"}));
}

TEST(Transcribe, ZeroSampleRateGivesZeroTotals) {
  Transcription t;
  t.platform.fileSampleRate = 0;
  t.platform.results = {{"hello", 1, 2}};
  t.run();
  // A zero rate makes the file duration 0, so progress is (0, 0), while segment times still come
  // from the results: 1 s and 2 s give 1000 and 2000.
  EXPECT_EQ(t.events, (std::vector<SpeechEvent>{SpeechEvent::segments({{"hello", 1000, 2000}}),
                                                SpeechEvent::progress(0, 0), SpeechEvent::done()}));
}

TEST(Transcribe, AFileThatDoesNotOpenIsOneFailure) {
  Transcription t;
  t.platform.openError = "there is no audio file at /audio.wav";
  t.run();
  // The platform's text becomes the reason unchanged, and no other event precedes it.
  EXPECT_EQ(t.events, std::vector{SpeechEvent::failed("there is no audio file at /audio.wav")});
  // The log stops at open, so no analysis starts on a file that did not open.
  EXPECT_EQ(t.platform.calls(), (std::vector<std::string>{"transcriber en-US", "open /audio.wav"}));
}

TEST(Transcribe, NoAudioStopsTheAnalyzerAndStillEndsDone) {
  Transcription t;
  // With no last sample there is no audio, so finishing is skipped but the run still ends done.
  t.platform.lastSample.reset();
  t.run();
  EXPECT_EQ(t.events, std::vector{SpeechEvent::done()});
  auto calls = t.platform.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "finalizeAndFinish"), 0);
}

TEST(Transcribe, PlatformFailuresEndInOneFailedWithTheirDescription) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPlatform&)> script;
  };
  // One row per stage that can fail: analysis, finishing and the result stream.
  for (const auto& c : std::vector<Case>{
           {"analysis", [](ScriptedPlatform& p) { p.analyzeError = "boom"; }},
           {"finishing", [](ScriptedPlatform& p) { p.finishError = "boom"; }},
           {"result stream", [](ScriptedPlatform& p) { p.resultsError = "boom"; }},
       }) {
    Transcription t;
    t.platform.results = {{"one", 0, 0.5}};
    c.script(t.platform);
    t.run();
    // Asserted first, because back() on an empty vector would be undefined.
    ASSERT_FALSE(t.events.empty()) << c.name;
    EXPECT_EQ(t.events.back(), SpeechEvent::failed("boom")) << c.name;
    // Whatever segments came before, there is exactly one terminal event, and it is the failure.
    EXPECT_EQ(std::count_if(t.events.begin(), t.events.end(),
                            [](const SpeechEvent& e) { return e.isTerminal(); }),
              1)
        << c.name;
  }
}

TEST(Transcribe, ALocaleWithoutEquivalentIsTriedAsSent) {
  Transcription t;
  t.platform.results = {{"bonjour", 0, 1}};
  t.run("xx-YY");
  // A locale with no equivalent reaches the transcriber exactly as sent, and the run succeeds.
  EXPECT_EQ(t.platform.calls().front(), "transcriber xx-YY");
  EXPECT_EQ(t.events.back(), SpeechEvent::done());
}

TEST(Transcribe, CancellingDuringTheAnalysisEndsCancelledAndKeepsWhatWasSaid) {
  Transcription t;
  t.platform.results = {{"first words", 0, 1}};
  // Closing analyzing and then awaiting arrival lets the test act while transcribe is inside the
  // analysis.
  t.platform.analyzing.close();
  std::stop_source cancel;
  std::thread running([&] { t.run("en-US", cancel.get_token()); });
  t.platform.analyzing.awaitArrival();
  while (t.count() < 2) std::this_thread::yield();  // the segment and its progress
  cancel.request_stop();
  running.join();
  // Three events: the segment, its progress and then cancelled in place of done; the segment
  // already given is not withdrawn.
  ASSERT_EQ(t.events.size(), 3u);
  EXPECT_EQ(t.events[0], SpeechEvent::segments({{"first words", 0, 1000}}));
  EXPECT_EQ(t.events[2], SpeechEvent::cancelled());
}

TEST(Transcribe, AlreadyCancelledEndsCancelled) {
  Transcription t;
  std::stop_source cancel;
  cancel.request_stop();
  t.platform.analyzing.close();
  // The stop is requested before run starts, and run still has to return on the test thread and
  // end cancelled.
  t.run("en-US", cancel.get_token());
  ASSERT_FALSE(t.events.empty());
  EXPECT_EQ(t.events.back(), SpeechEvent::cancelled());
}

}  // namespace
}  // namespace vorel
