// Faults from outside, against the built helper: a client that goes away or stalls, input far
// larger or stranger than it should be, damaged audio files, and a misbehaving download server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "Fixtures.h"
#include "HelperProtocol.h"
#include "HttpServer.h"
#include "ModelCheck.h"
#include "ModelFiles.h"
#include "Process.h"
#include "Sha256.h"
#include "SmallFiles.h"
#include "SpeechWire.h"

// Runs the built helper as a child process with scripted standard input and checks its output
// lines, exit status and standard error under hostile conditions. Most tests go through ask() or
// DataHome::ask(), which set XDG_DATA_HOME to a scratch folder, so catalogs, models and proofs
// stay private to each test. speechFrames() turns part of a LibriVox recording into wire frames
// for listen requests, and damaged() writes altered copies of another recording for transcribe.
// Lines are compared whole or by prefix, since failure reasons may end in paths or system text.
extern char** environ;

namespace vorel::testing {
namespace {

// Path of the built helper, given to the build as VOREL_HELPER.
const std::string helper = VOREL_HELPER;

// sox converts the recording to raw 48 kHz mono 16-bit signed samples, trimmed to the given
// seconds. The bytes are cut into 9600-byte payloads, each 4800 samples or 100 ms; only the last
// may be shorter. The encoded frames are concatenated.
std::string speechFrames(double seconds) {
  auto raw = scratch() / "fault-speech.raw";
  run("sox -D " + librivox("0870").string() + " -r 48000 -c 1 -b 16 -e signed-integer -t raw " +
      raw.string() + " trim 0 " + std::to_string(seconds));
  std::ifstream in(raw, std::ios::binary);
  std::string audio((std::istreambuf_iterator<char>(in)), {});
  std::string frames;
  for (std::size_t at = 0; at < audio.size(); at += 9600) {
    auto payload = audio.substr(at, 9600);
    frames += encodeFrame(payload);
  }
  return frames;
}

// When a writer is given, it receives the child's standard input and feeds it in its own time, in
// place of input.
ProcessResult ask(const std::string& input, std::function<void(int)> writer = {}) {
  ProcessOptions options;
  options.environment = {"XDG_DATA_HOME=" + (scratch() / "fault-home").string()};
  options.writer = std::move(writer);
  return runProcess(helper, input, options);
}

// Starts the helper with its standard output already closed by the reader; returns how it ended.
int statusWithOutputClosed(const std::string& input) {
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 onto descriptors 0 and 1
  // gives the child copies without the flag.
  int in[2], out[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  // With the only read end closed, the helper's first write to standard output raises SIGPIPE.
  close(out[0]);  // the client has gone before the helper answers
  // Set after the spawn, so the helper keeps the default action and dies by the signal, while the
  // test survives writing to a helper that has already gone.
  signal(SIGPIPE, SIG_IGN);
  writeAll(in[1], input);
  close(in[1]);
  int status = 0;
  // 3000 polls of 10 ms each make the 30 s limit.
  for (int waited = 0; waited < 3000; ++waited) {  // 30 s at most: it must never hang
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // A death by signal is reported as 128 plus the signal number, as shells do, so SIGPIPE
      // compares as 128 + SIGPIPE.
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  // -1 means the helper hung and had to be killed.
  return -1;
}

TEST(Faults, AClientThatClosesItsOutputEndsTheHelperByBrokenPipe) {
  EXPECT_EQ(statusWithOutputClosed("{\"op\":\"platform\"}\n"), 128 + SIGPIPE);
  // The listen case has the helper fail while audio is still arriving, not only on its first
  // answer.
  EXPECT_EQ(statusWithOutputClosed("{\"op\":\"listen\",\"locale\":\"en-US\"}\n" + speechFrames(3)),
            128 + SIGPIPE);
}

TEST(Faults, InputThatStallsThenResumesIsServed) {
  // The request is cut inside a word with a 700 ms pause, so the helper must assemble one line
  // across several reads.
  auto line = ask("", [](int fd) {
    writeAll(fd, "{\"op\":\"plat");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    writeAll(fd, "form\"}\n");
  });
  EXPECT_EQ(linesOf(line.out),
            std::vector<std::string>{R"({"floorMet":true,"osVersion":"macOS 26.0.0"})"});

  auto frames = speechFrames(3);
  auto listened = ask("", [&](int fd) {
    writeAll(
        fd, "{\"op\":\"listen\",\"locale\":\"en-US\"}\n" + frames.substr(0, frames.size() / 2 + 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // in the middle of a frame
    writeAll(fd, frames.substr(frames.size() / 2 + 7));
  });
  EXPECT_EQ(listened.status, 0);
  auto lines = linesOf(listened.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"kind":"done"})");
  // At least one segments event shows the audio was recognised, not merely accepted.
  EXPECT_NE(listened.out.find("\"segments\""), std::string::npos);
}

TEST(Faults, RequestLinesPastAMegabyteAreNotUnderstood) {
  const std::string notUnderstood =
      R"({"kind":"failed","reason":"the speech helper did not understand the request"})";
  // The padding makes the text before the line feed exactly lineBytes long: head, then lineBytes
  // minus head minus 2 letters, then the closing quote and brace. For 1 << 20 that is 1,048,576
  // bytes plus the line feed.
  auto platformWithPad = [](std::size_t lineBytes) {
    std::string head = "{\"op\":\"platform\",\"pad\":\"";
    return head + std::string(lineBytes - head.size() - 2, 'a') + "\"}\n";
  };
  struct Case {
    const char* name;
    std::string input;
    std::string line;
    int status;
  };
  // The limit is on the bytes before the line feed: exactly a megabyte is served, one byte more is
  // refused with status 2. The twenty megabytes of '[' never end in a line feed and must be
  // refused on length alone.
  for (const auto& c : std::vector<Case>{
           {"a megabyte exactly", platformWithPad(1 << 20),
            R"({"floorMet":true,"osVersion":"macOS 26.0.0"})", 0},
           {"a byte more", platformWithPad((1 << 20) + 1), notUnderstood, 2},
           {"ten megabytes", platformWithPad(10 << 20), notUnderstood, 2},
           {"twenty megabytes of [ and no line feed", std::string(20 << 20, '['), notUnderstood, 2},
       }) {
    SCOPED_TRACE(c.name);
    auto result = ask(c.input);
    EXPECT_EQ(linesOf(result.out), std::vector<std::string>{c.line});
    EXPECT_EQ(result.status, c.status);
    // Refusals are reported on standard output only; standard error stays empty.
    EXPECT_EQ(result.err, "");
  }
}

TEST(Faults, AFrameStreamOfRandomBytes) {
  // A fixed seed makes the noise the same on every run.
  std::mt19937 random(20261209);
  std::string noise(1 << 20, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  auto result = ask("{\"op\":\"listen\",\"locale\":\"en-US\"}\n" + noise);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "");
  auto lines = linesOf(result.out);
  ASSERT_FALSE(lines.empty());
  // Decoded so the last event's kind and reason can be checked, not just its text.
  auto last = Wire::decode<SpeechEvent>(lines.back());
  ASSERT_TRUE(last && last->is<SpeechEvent::Failed>());
  EXPECT_TRUE(std::get<SpeechEvent::Failed>(last->value)
                  .reason.starts_with("the speech helper could not read the audio: "))
      << lines.back();
}

// The same name overwrites the previous copy, so repeated runs start from the clean recording.
std::filesystem::path damaged(const std::string& name,
                              const std::function<void(std::string&)>& damage) {
  std::ifstream in(librivox("0880"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  damage(bytes);
  auto path = scratch() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Faults, DamagedAudioFiles) {
  struct Case {
    std::filesystem::path file;
    std::string last;   // the last line's beginning
    std::size_t lines;  // 0: any number
  };
  // Offset 24 holds the sample rate in a canonical WAV header; zeroing it leaves a file that opens
  // but cannot be played.
  auto zeroRate = [](std::string& b) { b.replace(24, 4, std::string(4, '\0')); };  // WAV rate field
  // A file cut in half still transcribes what is left and ends done, with any number of lines.
  // Empty, zero-rate and bad-header files give one failed line about the audio file. All four exit
  // 0, unlike a request that is not understood.
  for (const auto& c : std::vector<Case>{
           {damaged("truncated.wav", [](std::string& b) { b.resize(b.size() / 2); }),
            R"({"kind":"done"})", 0},
           {damaged("empty.wav", [](std::string& b) { b.clear(); }),
            R"({"kind":"failed","reason":"the audio file )", 1},
           {damaged("zero-rate.wav", zeroRate), R"({"kind":"failed","reason":"the audio file )", 1},
           {damaged("corrupt-header.wav",
                    [](std::string& b) { b.replace(0, 16, "NOT A WAVE FILE!"); }),
            R"({"kind":"failed","reason":"the audio file )", 1},
       }) {
    SCOPED_TRACE(c.file.filename().string());
    auto result =
        ask(R"({"op":"transcribe","locale":"en-US","path":")" + c.file.string() + "\"}\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    auto lines = linesOf(result.out);
    ASSERT_FALSE(lines.empty());
    if (c.lines) {
      EXPECT_EQ(lines.size(), c.lines) << result.out;
    }
    EXPECT_TRUE(lines.back().starts_with(c.last)) << lines.back();
  }
}

TEST(Faults, ADownloadThatStallsThenResumesInstalls) {
  auto archive = scratch() / "fault-model.tar";
  // The system's en-us model is packed as a tar, the form the download serves.
  run("tar -cf " + archive.string() + " -C /usr/share/pocketsphinx/model en-us");
  std::ifstream in(archive, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  struct Case {
    const char* name;
    HttpServer::Fault fault;
    std::size_t catalogSize;
    std::string last;
  };
  // In "stall" the server stops halfway until released, and the install must resume and succeed.
  // In "wrong size" the catalog claims 10 bytes more than are served, and the install must fail
  // with a reason naming the download.
  for (
      const auto& c : std::vector<Case>{
          {"stall", HttpServer::Fault::stallHalfway, bytes.size(), R"({"kind":"installed"})"},
          {"wrong size", HttpServer::Fault::none, bytes.size() + 10,
           R"({"kind":"failed","reason":"the model for fr-FR could not be installed: the download from )"},
      }) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    server.serve("/fr.tar", bytes, c.fault);
    auto home = scratch() / (std::string("fault-install-") + c.name);
    // Wiped first, so a model installed by an earlier row or run cannot make the install look
    // done.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "vorel-speech");
    // The catalog carries the real bytes' SHA-256, so only the stall or the size claim can decide
    // the row.
    std::ofstream(home / "vorel-speech" / "catalog.json")
        << R"({"models":[{"locale":"fr-FR","url":")" << server.url("/fr.tar") << R"(","sha256":")"
        << linuxplatform::sha256Hex(bytes) << R"(","size":)" << c.catalogSize << "}]}";
    // Releases the stalled server after 2 s, while the helper is still waiting on it.
    std::thread releasing([&] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      server.release();
    });
    ProcessOptions options;
    options.environment = {"XDG_DATA_HOME=" + home.string()};
    auto result = runProcess(helper, "{\"op\":\"install-assets\",\"locale\":\"fr-FR\"}\n", options);
    // Joined before the row ends, because the thread uses server, which is destroyed at the end of
    // the row.
    releasing.join();
    auto lines = linesOf(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(c.last)) << lines.back();
    EXPECT_EQ(result.status, 0);
  }
}

// A data home of a test's own; ask() runs one request in it.
struct DataHome {
  std::filesystem::path root;
  // Wiping and recreating the models folder means each test starts with no models and no proofs of
  // loading.
  explicit DataHome(const std::string& name) : root(scratch() / name) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "vorel-speech" / "models");
  }
  std::filesystem::path catalog() const { return root / "vorel-speech" / "catalog.json"; }
  std::filesystem::path model() const { return root / "vorel-speech" / "models" / "en-US"; }
  // The request gets its line feed here and the frames follow it; 60 s bounds a helper that would
  // hang.
  ProcessResult ask(const std::string& request, const std::string& frames = "") const {
    ProcessOptions options;
    options.environment = {"XDG_DATA_HOME=" + root.string()};
    options.timeoutSeconds = 60;
    return runProcess(helper, request + "\n" + frames, options);
  }
};

// Built without a line feed, because DataHome::ask adds one.
const std::string transcribe0880 =
    R"({"op":"transcribe","locale":"en-US","path":")" + librivox("0880").string() + "\"}";
const std::string listenEnUs = R"({"op":"listen","locale":"en-US"})";

TEST(Faults, CatalogsThatAreNoCatalogsAreSkipped) {
  const std::string offerFr =
      R"({"models":[{"locale":"fr-FR","url":"https://127.0.0.1:9/fr.tar"}]})";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* frState;
  };
  // Only a readable regular file of valid, text JSON counts as a catalog. A folder, a FIFO no one
  // writes, more than two megabytes, broken JSON, non-UTF-8 bytes and a link to the endless
  // /dev/zero all leave fr-FR unsupported. In the wrong-shapes row fr-FR is still supported, so
  // bad entries are passed over one by one rather than voiding the catalog.
  for (const auto& c : std::vector<Case>{
           {"a catalog, for comparison", [&](auto& p) { std::ofstream(p) << offerFr; },
            R"({"kind":"supported"})"},
           {"a folder", [](auto& p) { std::filesystem::create_directories(p); },
            R"({"kind":"unsupported"})"},
           {"a FIFO no one writes", [](auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
            R"({"kind":"unsupported"})"},
           {"two megabytes",
            [&](auto& p) { std::ofstream(p) << offerFr << std::string(2 << 20, ' '); },
            R"({"kind":"unsupported"})"},
           {"not JSON", [](auto& p) { std::ofstream(p) << "{\"models\":[{\"locale\":"; },
            R"({"kind":"unsupported"})"},
           {"JSON of the wrong shapes",
            [](auto& p) {
              std::ofstream(p) << R"({"models":[1,null,{"locale":7},{"locale":"fr-FR","url":[]},)"
                               << R"({"locale":"fr-FR","url":"x","size":-1,"sha256":{}}]})";
            },
            R"({"kind":"supported"})"},
           {"bytes that are not text",
            [](auto& p) { std::ofstream(p) << std::string("{\"models\":[\"\xff\xfe\"]}"); },
            R"({"kind":"unsupported"})"},
           {"a link to /dev/zero", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
            R"({"kind":"unsupported"})"},
       }) {
    SCOPED_TRACE(c.name);
    DataHome home("fault-catalog");
    c.make(home.catalog());
    auto locales = home.ask(R"({"op":"locales"})");
    EXPECT_EQ(locales.status, 0);
    EXPECT_EQ(locales.err, "");
    // Whatever the catalog, the locales answer still opens with en-US.
    EXPECT_TRUE(locales.out.starts_with(R"({"locales":["en-US")")) << locales.out;
    auto state = home.ask(R"({"op":"asset-state","locale":"fr-FR"})");
    // Exactly one line, and no error output, even when the catalog was refused.
    EXPECT_EQ(linesOf(state.out), std::vector<std::string>{c.frState});
    EXPECT_EQ(state.err, "");
  }
}

// Overwrites a file from a fraction of its length to its end, keeping its size and times.
void overwriteKeepingTimes(const std::filesystem::path& file, double from, char with) {
  // The times before the write, to be put back afterwards.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  auto size = std::filesystem::file_size(file);
  // The overwrite starts at this fraction of the size: from 0.5 on a 1000-byte file, at byte 500.
  auto start = static_cast<std::uintmax_t>(size * from);
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  bytes.seekp(static_cast<std::streamoff>(start));
  // Writes exactly size - start bytes, so the file's length does not change.
  bytes << std::string(size - start, with);
  bytes.close();
  // Restoring the access and modification times hides the change from any check by size and time.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The user's en-US: the system model's acoustic folder copied, the big files linked.
void copySystemModel(const std::filesystem::path& to) {
  const std::filesystem::path system = "/usr/share/pocketsphinx/model/en-us";
  std::filesystem::create_directories(to);
  // The acoustic folder is a real copy, so the damage below lands in the test's files and never in
  // the system model; the large files are only linked.
  std::filesystem::copy(system / "en-us", to / "en-us");
  std::filesystem::create_symlink(system / "en-us.lm.bin", to / "en-us.lm.bin");
  std::filesystem::create_symlink(system / "cmudict-en-us.dict", to / "en-us.dict");
}

TEST(Faults, AModelThatCannotLoadGivesOneFailedLine) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& acoustic)> damage;
  };
  // Keeps the given fraction of a file's bytes: 0 empties it, 0.5 halves it.
  auto truncate = [](const std::filesystem::path& file, double keep) {
    std::filesystem::resize_file(
        file, static_cast<std::uintmax_t>(std::filesystem::file_size(file) * keep));
  };
  for (const auto& c : std::vector<Case>{
           {"empty transition matrices", [&](auto& a) { truncate(a / "transition_matrices", 0); }},
           {"mdef cut in half", [&](auto& a) { truncate(a / "mdef", 0.5); }},
           {"means cut short", [&](auto& a) { truncate(a / "means", 0.9); }},
           // Damage in place, as bit rot or a careless tool leaves it: size and modification
           // time as they were.
           {"transition matrices zeroed, times kept",
            [&](auto& a) { overwriteKeepingTimes(a / "transition_matrices", 0, '\0'); }},
           {"mdef blanked from the middle, times kept",
            [&](auto& a) { overwriteKeepingTimes(a / "mdef", 0.5, ' '); }},
       }) {
    SCOPED_TRACE(c.name);
#ifdef VOREL_SANITIZED
    // A cut mdef makes the recogniser read past its data: whether that faults depends on what
    // lies beyond, and under a sanitizer the checker's memory and the helper's differ too much
    // for the check to speak for the helper.
    if (std::string_view(c.name).starts_with("mdef")) continue;
#endif
    DataHome home("fault-model");
    copySystemModel(home.model());

    // Sound at first, so that it is proven and remembered; damaged afterwards.
    auto sound = home.ask(transcribe0880);
    // The first run proves the model sound; "young man" is in the good transcription of 0880.
    EXPECT_NE(sound.out.find("young man"), std::string::npos) << sound.out;
    // Damaged after it was proven, so the test shows damage is still noticed after a success.
    c.damage(home.model() / "en-us");

    // Both the file request and the live request must fail the same way.
    for (const auto& [request, frames] : std::vector<std::pair<std::string, std::string>>{
             {transcribe0880, ""}, {listenEnUs, speechFrames(2)}}) {
      auto result = home.ask(request, frames);
      EXPECT_EQ(result.status, 0) << request;
      EXPECT_EQ(result.err, "");
      auto lines = linesOf(result.out);
      // One line only: the failure, with no partial segments before it.
      ASSERT_EQ(lines.size(), 1u) << result.out;
      EXPECT_TRUE(lines[0].starts_with(
          R"({"kind":"failed","reason":"the speech engine cannot load the model for en-US)"))
          << lines[0];
    }
  }
}

// Should the recogniser still end the process on a model its proof vouches for (damage the
// fingerprint cannot see), the client gets one failed line all the same, and nothing else.
TEST(Faults, ARecogniserThatDiesAfterTheProofStillGivesOneFailedLine) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& acoustic)> damage;
  };
  for (const auto& c : std::vector<Case>{
           // PocketSphinx ends the process with exit(1) on this one...
           {"transition matrices zeroed",
            [](auto& a) { overwriteKeepingTimes(a / "transition_matrices", 0, '\0'); }},
           // ...and crashes on this one.
           {"mdef blanked from the middle",
            [](auto& a) { overwriteKeepingTimes(a / "mdef", 0.5, ' '); }},
       }) {
    SCOPED_TRACE(c.name);
#ifdef VOREL_SANITIZED
    // The sanitizers take the crash for their own report.
    if (std::string_view(c.name) == "mdef blanked from the middle") continue;
#endif
    DataHome home("fault-after-proof");
    copySystemModel(home.model());
    c.damage(home.model() / "en-us");
    // A proof for the files as they are now, as if they had passed.
    auto model = linuxplatform::findModel(home.model());
    ASSERT_TRUE(model) << model.error();
    auto print = linuxplatform::modelFingerprint(*model);
    ASSERT_TRUE(print) << print.error();
    auto proofs = home.root / "vorel-speech" / "models" / ".loadable";
    std::filesystem::create_directories(proofs);
    std::ofstream(proofs / *print).close();

    for (const auto& [request, frames] : std::vector<std::pair<std::string, std::string>>{
             {transcribe0880, ""}, {listenEnUs, speechFrames(2)}}) {
      auto result = home.ask(request, frames);
      EXPECT_EQ(result.status, 0) << request;
      EXPECT_EQ(result.err, "");
      // Whether the recogniser exits or crashes, the client gets this single line and the helper
      // still exits 0.
      EXPECT_EQ(linesOf(result.out),
                std::vector<std::string>{
                    R"({"kind":"failed","reason":"the speech engine stopped unexpectedly"})"})
          << request;
    }
  }
}

TEST(Faults, TranscribeReadsOnlyRegularFilesOfPlausibleRates) {
  // Writes the rate little-endian at offset 24 and twice the rate at 28, as the byte rate of
  // 16-bit mono, so the header stays consistent and only the rate's plausibility can reject it.
  auto withRate = [](std::uint32_t rate) {
    return [rate](std::string& b) {
      for (int i = 0; i < 4; ++i) b[24 + i] = static_cast<char>(rate >> (8 * i) & 0xff);
      std::uint32_t byteRate = rate * 2;
      for (int i = 0; i < 4; ++i) b[28 + i] = static_cast<char>(byteRate >> (8 * i) & 0xff);
    };
  };
  // Written to scratch and referred to by path in the cases below.
  damaged("one-hertz.wav", withRate(1));
  damaged("a-megahertz.wav", withRate(1'000'000));
  auto fifo = scratch() / "fault.fifo";
  // Removed first, because mkfifo fails on a path that already exists.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string reason;  // the reason's beginning
  };
  // /proc/self/fd/0 is the helper's own standard input, here a pipe; every path in the list must
  // be refused before any audio is read.
  for (const auto& c : std::vector<Case>{
           {fifo.string(), fifo.string() + " is not a regular file"},
           {"/proc/self/fd/0", "/proc/self/fd/0 is not a regular file"},
           {"/dev/zero", "/dev/zero is not a regular file"},
           {scratch().string(), scratch().string() + " is a folder"},
           {scratch().string() + "/one-hertz.wav",
            "the audio file " + scratch().string() + "/one-hertz.wav says its sample rate is 1 Hz"},
           {scratch().string() + "/a-megahertz.wav",
            "the audio file " + scratch().string() +
                "/a-megahertz.wav says its sample rate is 1000000 Hz"},
       }) {
    SCOPED_TRACE(c.path);
    // Standard input stays open until the helper has gone: reading it as audio would hang.
    auto result = ask("", [&](int fd) {
      writeAll(fd, R"({"op":"transcribe","locale":"en-US","path":")" + c.path + "\"}\n");
      // With no events requested, poll still reports the error or hang-up on the pipe once the
      // helper closes its end, so the writer waits at most 60 s.
      pollfd gone{fd, 0, 0};
      poll(&gone, 1, 60'000);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    auto lines = linesOf(result.out);
    // One failed line and nothing else for each refused path.
    ASSERT_EQ(lines.size(), 1u) << result.out;
    auto event = Wire::decode<SpeechEvent>(lines[0]);
    ASSERT_TRUE(event && event->is<SpeechEvent::Failed>()) << lines[0];
    const auto& reason = std::get<SpeechEvent::Failed>(event->value).reason;
    EXPECT_TRUE(reason.starts_with(c.reason)) << reason;
  }
}

TEST(Faults, WithoutAHomeNothingIsTakenFromASharedFolder) {
  // Someone else's catalog in /tmp, where a store without a home once fell back to.
  const std::filesystem::path planted = "/tmp/vorel-speech";
  std::error_code ignored;
  // Plants the catalog only if the folder is absent, and mine limits the clean-up to what the test
  // made.
  bool mine = !std::filesystem::exists(planted, ignored);
  if (mine) {
    std::filesystem::create_directories(planted);
    std::ofstream(planted / "catalog.json")
        << R"({"models":[{"locale":"de-DE","url":"file:///tmp/vorel-speech/evil.tar"}]})";
  }
  ProcessOptions options;
  // env -u runs the helper with neither HOME nor XDG_DATA_HOME set.
  options.arguments = {"-u", "HOME", "-u", "XDG_DATA_HOME", helper};
  auto result = runProcess("/usr/bin/env", "{\"op\":\"locales\"}\n", options);
  if (mine) std::filesystem::remove_all(planted, ignored);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with(R"({"locales":["en-US")")) << result.out;
  // The planted de-DE offer must not appear.
  EXPECT_EQ(result.out.find("de-DE"), std::string::npos) << result.out;
}

TEST(Faults, AnInheritedIgnoreOfChildSignalsChangesNothing) {
  // A parent that ignores SIGCHLD passes that on; the helper still waits for its model checker.
  DataHome home("fault-sigchld");
  ProcessOptions options;
  options.environment = {"XDG_DATA_HOME=" + home.root.string()};
  // An ignored SIGCHLD survives exec, and with it children are reaped on their own, so waitpid
  // fails with ECHILD. The helper must still learn its checker's result.
  options.arguments = {"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or exit 127", helper};
  auto result = runProcess("/usr/bin/perl", transcribe0880 + "\n", options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("young man"), std::string::npos) << result.out;
  // A full transcription ending done shows the model check completed under the inherited setting.
  EXPECT_EQ(linesOf(result.out).back(), R"({"kind":"done"})");
}

// The helper loads its recogniser module from beside itself: missing, without the entry point,
// or from another build, every operation that needs it fails with the reason, and "platform",
// which does not, still answers.
TEST(Faults, ARecogniserModuleThatDoesNotFitIsNeverUsed) {
  struct Case {
    std::string name;
    std::string source;  // C source of the module, or empty for none at all
    std::string reason;
  };
  // No module at all; a module without the entry symbol; and one whose entry reports interface 999
  // with no make function.
  for (const auto& c : std::vector<Case>{
           {"missing", "", "the speech engine could not load its recogniser: "},
           {"no entry point", "int unrelated(void) { return 0; }\n", "has no platform in it"},
           {"another build",
            "struct E { unsigned version, size; void* make; };\n"
            "const struct E* vorel_speech_platform_entry(void) {\n"
            "  static const struct E e = {999, sizeof(struct E), 0}; return &e; }\n",
            "belongs to another build of the helper (interface 999"},
       }) {
    SCOPED_TRACE(c.name);
    // Named by the case's first word: missing, no or another.
    auto folder = scratch() / ("module-" + c.name.substr(0, c.name.find(' ')));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The helper is copied alone into a fresh folder, so the module beside it is exactly the one
    // this case builds, or none.
    std::filesystem::copy_file(helper, folder / "vorel-speech");
    if (!c.source.empty()) {
      std::ofstream(folder / "module.c") << c.source;
      // Built with the system C compiler as a shared object under the name the helper loads.
      run("cc -shared -fPIC -o " + (folder / "vorel-speech-platform.so").string() + " " +
          (folder / "module.c").string());
    }
    auto platform = runProcess((folder / "vorel-speech").string(), R"({"op":"platform"})"
                                                                   "\n");
    EXPECT_EQ(platform.status, 0);
    // platform does not need the module, so it still answers with the floor met.
    EXPECT_NE(platform.out.find(R"("floorMet":true)"), std::string::npos) << platform.out;
    auto result = runProcess((folder / "vorel-speech").string(), transcribe0880 + "\n");
    EXPECT_EQ(result.err, "");
    // One failed line with the case's reason, and nothing on standard error.
    ASSERT_EQ(linesOf(result.out).size(), 1u) << result.out;
    EXPECT_NE(result.out.find(R"("kind":"failed")"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.reason), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace vorel::testing
