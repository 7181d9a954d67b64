/*
 * Serves voice enrolment over a pair of descriptors: each request is a JSON line naming a
 * sentence, its text and a sample count, followed by that many 16-bit samples, and each gets one
 * JSON reply line. A request goes through name, text and recording checks, then SentenceCheck
 * aligns its features with its text against a fit bound that follows the fits of the sentences
 * already accepted. Accepted sentences are kept in the voice folder, opened only when the first
 * one is to be kept, unless the request asks not to keep it. A request not understood, audio cut
 * short or a folder that fails ends serving with a "failed" line and 1.
 */
#include "VoiceEnrolment.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "AudioLevel.h"
#include "ChildProcess.h"
#include "EnrolConfig.h"
#include "PersonalModel.h"
#include "SentenceCheck.h"
#include "SmallFiles.h"
#include "VoiceFolder.h"

namespace vorel::linuxplatform {
namespace {

using Config = EnrolConfig;
constexpr std::size_t longestRequest = 4096;

// Until fitsForMedian sentences are taken the floor lowestFit holds; after that the bound is the
// median fit less fitMarginBelowMedian, never under the floor. With fits -7, -5 and -6, the middle
// is -6. The vector is taken by value since nth_element reorders it.
double fitBound(std::vector<double> fits) {
  if (fits.size() < Config::fitsForMedian) return Config::lowestFit;
  auto middle = fits.begin() + static_cast<std::ptrdiff_t>(fits.size() / 2);
  std::nth_element(fits.begin(), middle, fits.end());
  return std::max(Config::lowestFit, *middle - Config::fitMarginBelowMedian);
}

// Reads exactly `size` bytes; false at the end of the input or on an error.
bool readExactly(int fd, char* into, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    // The end of the input (0) or an error other than EINTR fails, even after some bytes came, so
    // audio cut short is caught.
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A line up to its line feed, at most `longestRequest` bytes; nothing at the end of the input.
std::optional<std::string> readLine(int fd) {
  std::string line;
  char c;
  // A line may hold up to longestRequest bytes; one byte more without a line feed gives nothing,
  // which ends serving as the end of the input would.
  while (line.size() <= longestRequest) {
    if (!readExactly(fd, &c, 1)) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

bool answer(int out, const nlohmann::json& record) {
  return writeAll(out, record.dump() + "\n");
}

}  // namespace

std::optional<std::string> recordingProblem(std::span<const std::int16_t> samples) {
  double seconds = static_cast<double>(samples.size()) / modelSampleRate;
  if (seconds < Config::shortestS) return "it is too short";
  if (seconds > longestVoiceSentenceSeconds) {
    return "it is longer than " + std::to_string(static_cast<int>(longestVoiceSentenceSeconds)) +
           " seconds";
  }
  // The peak is the loudest block's level, the last block possibly shorter; -100 stands until a
  // block is measured.
  constexpr std::size_t block = modelSampleRate * Config::levelBlockMs / 1000;
  double peakDbfs = -100;
  for (std::size_t start = 0; start < samples.size(); start += block) {
    peakDbfs = std::max(peakDbfs,
                        levelDbfs(samples.subspan(start, std::min(block, samples.size() - start))));
  }
  auto clipped =
      static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](std::int16_t s) {
        return s >= Config::clippedAtLeast || s <= -Config::clippedAtLeast;
      }));
  // Quiet is judged before clipping, so a recording that is both gets the quiet reason.
  if (peakDbfs < Config::quietestPeakDbfs) {
    return "it is too quiet: speak closer to the microphone, or turn its level up";
  }
  // Clipping refuses only when at least fewestClippedSamples samples reach clippedAtLeast either
  // way and they pass mostClippedShare of all, so a few clipped peaks pass.
  if (clipped >= Config::fewestClippedSamples &&
      static_cast<double>(clipped) >
          Config::mostClippedShare * static_cast<double>(samples.size())) {
    return "it is too loud and clipped: speak further from the microphone, or turn its level "
           "down";
  }
  return std::nullopt;
}

int serveVoiceSentences(const ModelFiles& general, const std::filesystem::path& folderPath, int in,
                        int out) {
  // The locale's folder names the language new words are read in.
  auto checker = SentenceCheck::load(general, espeakVoiceOf(folderPath.filename().string()));
  if (!checker) {
    answer(out, {{"failed", checker.error()}});
    return 1;
  }
  // The folder opens only when a sentence is first to be kept, so checking alone never opens it.
  std::optional<VoiceFolder> folder;
  std::vector<double> fits;  // of the sentences taken
  // Nothing from readLine, at the end of the input or on an overlong line, ends serving with 0.
  while (auto line = readLine(in)) {
    auto request = nlohmann::json::parse(*line, nullptr, false);
    // The sample count must be checked before anything is read, since it says how many audio bytes
    // follow and sizes the buffer; without it the stream could not be followed, so serving ends.
    if (!request.is_object() || !request["name"].is_string() || !request["text"].is_string() ||
        !request["samples"].is_number_unsigned() ||
        request["samples"].get<std::uint64_t>() > mostSentenceSamples) {
      answer(out, {{"failed", "a sentence's request was not understood"}});
      return 1;
    }
    std::string name = request["name"].get<std::string>();
    std::string text = request["text"].get<std::string>();
    // keep holds when absent; any value but JSON true means checking only.
    bool keep = !request.contains("keep") || request["keep"] == true;
    std::vector<std::int16_t> samples(request["samples"].get<std::uint64_t>());
    // Two bytes a sample, in this machine's byte order.
    if (!readExactly(in, reinterpret_cast<char*>(samples.data()), samples.size() * 2)) {
      answer(out, {{"failed", "a sentence's audio ended early"}});
      return 1;
    }
    nlohmann::json reply = {{"name", name},
                            {"seconds", static_cast<double>(samples.size()) / modelSampleRate}};
    auto refuse = [&](const std::string& reason) {
      reply["accepted"] = false;
      reply["reason"] = reason;
    };
    // A name sentenceName would alter is refused rather than kept under another.
    if (sentenceName(name) != name) {
      refuse("its name is not one a sentence is kept under");
    } else if (text.empty() || text.size() > longestVoiceText) {
      refuse("its text must hold 1 to 1000 bytes");
    } else if (auto problem = recordingProblem(samples)) {
      refuse(*problem);
    } else {
      auto features = (*checker)->features(samples);
      // The fit is replied even for a refused sentence, so the caller sees how near it came.
      auto verdict = (*checker)->check(features, text, fitBound(fits));
      reply["fit"] = verdict.fit;
      // Only accepted fits feed the bound, including those the folder then has no room for.
      if (verdict.accepted) fits.push_back(verdict.fit);
      if (!verdict.accepted) {
        refuse(verdict.reason);
      } else if (keep) {
        if (!folder) {
          auto opened = VoiceFolder::open(folderPath, true);
          if (!opened) {
            answer(out, {{"failed", opened.error()}});
            return 1;
          }
          folder = std::move(*opened);
        }
        if (!folder->roomFor(name)) {
          refuse(std::to_string(mostVoiceSentences) +
                 " sentences are kept, the most there is room for");
        } else if (auto kept = folder->keepSentence(name, text, features); !kept) {
          answer(out, {{"failed", kept.error()}});
          return 1;
        } else {
          reply["accepted"] = true;
        }
      } else {
        reply["accepted"] = true;
      }
    }
    if (!answer(out, reply)) return 1;
  }
  return 0;
}

}  // namespace vorel::linuxplatform
