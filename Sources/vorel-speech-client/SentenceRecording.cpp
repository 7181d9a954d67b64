/*
 * Records one enrolment sentence from the default microphone. recordSentence hands the microphone
 * a take callback that keeps every sample, cuts them into level blocks for ReadingEnd, checks the
 * terminal for Enter, and returns false to end the read. The whole recording is then resampled to
 * the model's rate with soxr. readAnswer reads a typed line a byte at a time through the stop.
 */
#include "SentenceRecording.h"

#include <poll.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>

#include "AudioLevel.h"
#include "EnrolConfig.h"
#include "ModelFiles.h"
#include "Output.h"
#include "VoiceFolder.h"

namespace vorel::client {
namespace {

using linuxplatform::EnrolConfig;

// 48 kHz live audio at the rate the model's features are made from.
std::vector<std::int16_t> toModelRate(const std::vector<std::int16_t>& live) {
  // Integer division rounds down; the 16 extra slots leave room for rounding, and made trims the
  // vector to what was written.
  std::vector<std::int16_t> out(live.size() * linuxplatform::modelSampleRate / liveRate + 16);
  std::size_t made = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // soxr_oneshot returns null on success; on an error the result is an empty vector.
  if (soxr_oneshot(liveRate, linuxplatform::modelSampleRate, 1, live.data(), live.size(), nullptr,
                   out.data(), out.size(), &made, &io, &quality, nullptr) != nullptr) {
    return {};
  }
  out.resize(made);
  return out;
}

}  // namespace

bool ReadingEnd::paused(double levelDbfs) {
  loudest_ = std::max(loudest_, levelDbfs);
  bool speechHeard = loudest_ >= EnrolConfig::speechAtLeastDbfs;
  // Any block not quiet enough resets the count, so the pause must be unbroken; each quiet block
  // adds levelBlockMs/1000 seconds, and nothing counts until the loudest block reaches speech
  // level.
  quietS_ = speechHeard && levelDbfs < loudest_ - EnrolConfig::pauseBelowLoudestDb
                ? quietS_ + EnrolConfig::levelBlockMs / 1000.0
                : 0;
  return quietS_ >= EnrolConfig::pauseEndsS;
}

std::optional<std::string> readAnswer(const Stop& stop) {
  std::string line;
  for (;;) {
    char c;
    // A byte at a time, so nothing past the newline is taken from standard input.
    auto n = readOrStop(STDIN_FILENO, std::span(&c, 1), stop);
    // An error, the stop or end of input discards a partial line.
    if (!n || *n == 0) return std::nullopt;
    if (c == '\n') return line;
    // Characters past 256 are dropped, but reading goes on to the newline.
    if (line.size() < 256) line += c;
  }
}

std::expected<std::unique_ptr<AudioInput>, std::string> enrolMicrophone(const Stop& stop) {
  auto microphone = AudioInput::open("", stop);
  if (!microphone) {
    std::string reason = microphone.error();
    // The advice after the reason is swapped for enrolment's.
    if (auto advice = reason.find("); give an audio file"); advice != std::string::npos) {
      reason = reason.substr(0, advice) + "); to enrol from recordings, give --recordings DIR";
    }
    return std::unexpected(reason);
  }
  return microphone;
}

std::expected<std::vector<std::int16_t>, std::string> recordSentence(const Stop& stop) {
  auto microphone = enrolMicrophone(stop);
  if (!microphone) return std::unexpected(microphone.error());
  // Said once the microphone listens, so that nothing said at once is lost.
  note("Recording\u2026 read it now.");
  std::vector<std::int16_t> recorded, block;
  // Samples per level block: liveRate times levelBlockMs over 1000.
  constexpr std::size_t blockSamples = liveRate * EnrolConfig::levelBlockMs / 1000;
  ReadingEnd end;
  bool paused = false, enter = false;
  auto take = [&](std::span<const std::int16_t> samples) {
    recorded.insert(recorded.end(), samples.begin(), samples.end());
    for (auto s : samples) {
      block.push_back(s);
      // Levels come from whole blocks only; a remainder waits for the next call's samples.
      if (block.size() < blockSamples) continue;
      paused = end.paused(levelDbfs(block));
      block.clear();
    }
    pollfd typed{STDIN_FILENO, POLLIN, 0};
    // A zero timeout: the check never blocks the recording.
    if (::poll(&typed, 1, 0) > 0) {
      // The typed line is read and dropped; only the Enter matters.
      readAnswer(stop);
      enter = true;
    }
    double seconds = static_cast<double>(recorded.size()) / liveRate;
    // False ends the read: on Enter, at the longest sentence kept, or at a pause once shortestS
    // seconds are recorded.
    return !enter && seconds < linuxplatform::longestVoiceSentenceSeconds &&
           !(seconds >= EnrolConfig::shortestS && paused);
  };
  if (auto read = (*microphone)->read(take, stop); !read) return std::unexpected(read.error());
  // The read returns success on a stop, so it is checked here.
  if (stop.raised()) return std::unexpected(std::string("stopped"));
  return toModelRate(recorded);
}

}  // namespace vorel::client
