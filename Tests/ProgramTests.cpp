// The helper as the journaling application meets it: a child process on real pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Fixtures.h"
#include "HelperProtocol.h"
#include "Process.h"
#include "SmallFiles.h"

namespace vorel::testing {
namespace {

// Path of the helper that reports the platform it really runs on; the first case expects this run
// to report macOS 26.0.0.
const std::string helper = VOREL_HELPER;
// Path of the scripted helper, which reads its OS version from VOREL_TEST_OS_VERSION and, when
// VOREL_TEST_STUCK_RECOGNISER is set, is used to reach a recogniser that never finishes decoding.
const std::string scripted = VOREL_SCRIPTED_HELPER;
// An environment entry that puts the scripted helper below the floor: 15.6.1 gives floorMet false,
// while both 26.0.0 and 26.1.0 meet it.
const std::string belowFloor = "VOREL_TEST_OS_VERSION=15.6.1";

std::string frame(const std::string& payload) {
  return encodeFrame(payload);
}

// Builds the exact failed line the helper prints. The reason is pasted in without JSON escaping,
// so callers may pass only reasons that need none.
std::string failed(const std::string& reason) {
  return R"({"kind":"failed","reason":")" + reason + "\"}";
}

struct Case {
  const char* name;
  // Points at helper or scripted; the loop over programs tells them apart by address, not by
  // content.
  const std::string* program;
  // Entries in NAME=value form, handed to the child through ProcessOptions.
  std::vector<std::string> environment;
  // All of standard input at once; the child sees end of input after these bytes.
  std::string input;
  std::vector<std::string> lines;
  // Expected exit status: 0 when an answer was given, 2 when input could not be understood or the
  // frame stream broke.
  int status;
};

void expectRun(const Case& c) {
  SCOPED_TRACE(c.name);
  ProcessOptions options;
  options.environment = c.environment;
  auto result = runProcess(*c.program, c.input, options);
  // Output is compared line by line, so both the count and the order of answer lines matter.
  EXPECT_EQ(linesOf(result.out), c.lines);
  // Every line, including the last, must end in a newline; empty output passes as well.
  EXPECT_TRUE(result.out.empty() || result.out.back() == '\n');
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, "") << "the helper must never write to standard error";
}

TEST(Program, ReportsThePlatform) {
  for (const auto& c : std::vector<Case>{
           {"real platform",
            &helper,
            {},
            "{\"op\":\"platform\"}\n",
            {R"({"floorMet":true,"osVersion":"macOS 26.0.0"})"},
            0},
           {"below the floor",
            &scripted,
            {belowFloor},
            "{\"op\":\"platform\"}\n",
            {R"({"floorMet":false,"osVersion":"macOS 15.6.1"})"},
            0},
           {"a later version",
            &scripted,
            {"VOREL_TEST_OS_VERSION=26.1.0"},
            "{\"op\":\"platform\"}",
            {R"({"floorMet":true,"osVersion":"macOS 26.1.0"})"},
            0},
       }) {
    // The later-version case sends no trailing newline, so a request ended only by end of input is
    // still answered.
    expectRun(c);
  }
}

TEST(Program, AnswersBadRequestsWithTheirLineAndStatus) {
  const std::string notUnderstood = failed("the speech helper did not understand the request");
  auto missing = [](const std::string& op) {
    return failed("the speech helper's " + op + " request is missing a field");
  };
  // Malformed or mistyped requests get the generic line with status 2, while a well-formed request
  // for an unknown op (op matched case-sensitively, even when empty) gets its own reason with
  // status 0.
  std::vector<Case> cases = {
      {"empty input", &helper, {}, "", {notUnderstood}, 2},
      {"empty line", &helper, {}, "\n", {notUnderstood}, 2},
      {"not JSON", &helper, {}, "hello\n", {notUnderstood}, 2},
      {"not an object", &helper, {}, "[\"platform\"]\n", {notUnderstood}, 2},
      {"no op", &helper, {}, "{\"locale\":\"en-US\"}\n", {notUnderstood}, 2},
      {"op not a string", &helper, {}, "{\"op\":1}\n", {notUnderstood}, 2},
      {"locale a number",
       &helper,
       {},
       "{\"op\":\"asset-state\",\"locale\":5}\n",
       {notUnderstood},
       2},
      {"path an object",
       &helper,
       {},
       "{\"op\":\"transcribe\",\"locale\":\"en-US\",\"path\":{}}\n",
       {notUnderstood},
       2},
      {"comment", &helper, {}, "{\"op\":\"platform\"} // hi\n", {notUnderstood}, 2},
      {"a NUL byte after the request",
       &helper,
       {},
       std::string("{\"op\":\"platform\"}") + '\0' + "{\"op\":\"dance\"}\n",
       {notUnderstood},
       2},
      {"a path holding a NUL names no file",
       &helper,
       {},
       "{\"op\":\"transcribe\",\"locale\":\"en-US\",\"path\":\"/etc/passwd\\u0000.wav\"}\n",
       {R"({"kind":"failed","reason":"there is no audio file at /etc/passwd\u0000.wav"})"},
       0},
      {"unknown op",
       &helper,
       {},
       "{\"op\":\"dance\"}\n",
       {failed("the speech helper has no operation dance")},
       0},
      {"other letter case",
       &helper,
       {},
       "{\"op\":\"Platform\"}\n",
       {failed("the speech helper has no operation Platform")},
       0},
      {"empty op",
       &helper,
       {},
       "{\"op\":\"\"}\n",
       {failed("the speech helper has no operation ")},
       0},
      {"extra keys, CRLF, bytes after the line",
       &helper,
       {},
       "{\"op\":\"platform\",\"extra\":[1,2],\"locale\":null}\r\nrest of input",
       {R"({"floorMet":true,"osVersion":"macOS 26.0.0"})"},
       0},
  };
  // Missing fields must be caught by both programs, including below the floor, so the check comes
  // before any fixed below-floor answer.
  for (const auto* program : {&helper, &scripted}) {
    auto env =
        program == &scripted ? std::vector<std::string>{belowFloor} : std::vector<std::string>{};
    for (const auto& [line, op] : std::vector<std::pair<std::string, std::string>>{
             {R"({"op":"asset-state"})", "asset-state"},
             {R"({"op":"asset-state","locale":null})", "asset-state"},
             {R"({"op":"install-assets"})", "install-assets"},
             {R"({"op":"transcribe","locale":"en-US"})", "transcribe"},
             {R"({"op":"transcribe","path":"/tmp/a.wav"})", "transcribe"},
             {R"({"op":"listen"})", "listen"},
             {R"({"op":"listen","locale":null,"path":"x"})", "listen"},
         }) {
      // A frame follows the request line, yet the only output is still the one failed line with
      // status 2.
      cases.push_back({"missing field", program, env, line + "\n" + frame("ab"), {missing(op)}, 2});
    }
  }
  for (const auto& c : cases) expectRun(c);
}

TEST(Program, GivesTheFixedAnswersBelowTheFloor) {
  const std::string voice = failed("Voice needs iOS 26");
  // One byte repeated, used only as frame payload; below the floor its value is never looked at.
  const std::string speech(9600, '\x40');
  // Below the floor every op gets a fixed answer with status 0. Listen reads and drops its frames,
  // an empty frame included. When the frame stream breaks, a second failed line follows the voice
  // line and the status becomes 2.
  for (const auto& c : std::vector<Case>{
           {"locales", &scripted, {belowFloor}, "{\"op\":\"locales\"}\n", {R"({"locales":[]})"}, 0},
           {"asset-state",
            &scripted,
            {belowFloor},
            "{\"op\":\"asset-state\",\"locale\":\"\"}\n",
            {R"({"kind":"unsupported"})"},
            0},
           {"install-assets",
            &scripted,
            {belowFloor},
            "{\"op\":\"install-assets\",\"locale\":\"en-US\"}\n",
            {R"({"kind":"unsupported"})"},
            0},
           {"transcribe",
            &scripted,
            {belowFloor},
            "{\"op\":\"transcribe\",\"locale\":\"en-US\",\"path\":\"/no/such.wav\"}\n",
            {voice},
            0},
           {"listen, frames read and dropped",
            &scripted,
            {belowFloor},
            "{\"op\":\"listen\",\"locale\":\"en-US\"}\n" + frame(speech) + frame("") +
                frame(speech),
            {voice},
            0},
           {"listen, broken frame stream",
            &scripted,
            {belowFloor},
            "{\"op\":\"listen\",\"locale\":\"en-US\"}\n" + frame(speech) + "\x10\x00",
            {voice, failed("the speech helper could not read the audio: truncated")},
            2},
           {"listen, odd frame length",
            &scripted,
            {belowFloor},
            "{\"op\":\"listen\",\"locale\":\"en-US\"}\n" + std::string("\x03\x00\x00\x00", 4) +
                "abc",
            {voice, failed("the speech helper could not read the audio: malformedLength(3)")},
            2},
       }) {
    expectRun(c);
  }
}

// A broken frame stream ends the process after its failed line, without waiting for a decode
// under way: here one that never ends.
TEST(Program, ABrokenFrameStreamEndsTheProcessWhateverIsBeingDecoded) {
  // The scripted helper creates this file once its recogniser is stuck, which lets the writer know
  // when to break the stream.
  auto stuck = scratch() / "stuck-recogniser";
  ProcessOptions options;
  options.environment = {"VOREL_TEST_STUCK_RECOGNISER=" + stuck.string()};
  // Bounds the whole run so that a helper which never exits fails the test; it is longer than the
  // writer's own twenty-second wait.
  options.timeoutSeconds = 30;
  std::string speech(9600, '\x20');
  // Runs against the child's standard input in place of the fixed input string, so the test can
  // wait in the middle of the stream before breaking it.
  options.writer = [&](int fd) {
    writeAll(fd, "{\"op\":\"listen\",\"locale\":\"en-US\"}\n" + frame(speech) + frame(speech));
    // The stream breaks once the recogniser is stuck in its decode.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(stuck) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(std::filesystem::exists(stuck)) << "the recogniser was never given the audio";
    // A whole frame's worth of bytes never follows this, so the helper reports the stream as
    // truncated.
    writeAll(fd, "\x10\x00");
  };
  auto result = runProcess(scripted, "", options);
  // No below-floor environment is set, so no "Voice needs" line comes first. The truncated line is
  // the only output, and status 2 shows the process exited without waiting for the stuck decode.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(
      linesOf(result.out),
      std::vector<std::string>{failed("the speech helper could not read the audio: truncated")});
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace vorel::testing
