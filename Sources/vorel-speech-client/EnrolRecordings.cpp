// enrol --recordings DIR: the recogniser adapted to the sentences of recordings the user gives,
// each NAME.<audio> beside NAME.txt, what was said in it.
#include <fcntl.h>

#include <filesystem>
#include <map>
#include <set>

#include "AudioFiles.h"
#include "Enrolment.h"
#include "Interrupt.h"
#include "Output.h"
#include "PersonalText.h"
#include "Reasons.h"
#include "Sha256.h"
#include "SmallFiles.h"
#include "TextFolder.h"
#include "VoiceAdaptation.h"
#include "VoiceChecker.h"
#include "VoiceFolder.h"

namespace vorel::client {
namespace {

namespace fs = std::filesystem;
using linuxplatform::ModelFiles;

// The name a recording's sentence is kept under: its own where it is one (letters, digits, '-',
// '_' and '.'), else one made of it with a digest of the whole, so that two names never become
// one ("a 01" and "a_01", or names in other scripts).
std::string storedName(const std::string& stem) {
  std::string name = linuxplatform::sentenceName(stem);
  if (name == stem) return name;
  return linuxplatform::sentenceName(name.substr(0, 80) + "-" +
                                     linuxplatform::sha256Hex(stem).substr(0, 12));
}

// A recording's text: at most a sentence's bytes of UTF-8, on one line.
std::expected<std::string, std::string> recordingText(const fs::path& path) {
  auto text = readSmallFile(AT_FDCWD, path, linuxplatform::longestVoiceText + 64);
  if (!text) return std::unexpected("cannot read it, or it is not a file of at most 1,000 bytes");
  if (!linuxplatform::isText(*text)) return std::unexpected(std::string("it is not UTF-8 text"));
  std::string line;
  for (char c : *text) line += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  if (line.empty()) return std::unexpected(std::string("it is empty"));
  if (line.size() > linuxplatform::longestVoiceText) {
    return std::unexpected(std::string("it holds more than 1,000 bytes"));
  }
  return line;
}

// A recording at 16 kHz, of at most the longest sentence kept; or why not.
std::expected<std::vector<std::int16_t>, std::string> recordingAudio(const fs::path& path,
                                                                     const Stop& stop) {
  auto file = linuxplatform::SoundFile::open(path.string());
  if (!file) return std::unexpected(file.error().description);
  std::vector<std::int16_t> samples;
  constexpr auto most = static_cast<std::size_t>(linuxplatform::longestVoiceSentenceSeconds *
                                                 linuxplatform::modelSampleRate);
  bool tooLong = false;
  auto read =
      (*file)->read(linuxplatform::modelSampleRate, [&](std::span<const std::int16_t> block) {
        samples.insert(samples.end(), block.begin(), block.end());
        tooLong = samples.size() > most;
        return !tooLong && !stop.raised();
      });
  if (!read) return std::unexpected(read.error().description);
  if (tooLong) {
    return std::unexpected(
        "it is longer than " +
        std::to_string(static_cast<int>(linuxplatform::longestVoiceSentenceSeconds)) + " seconds");
  }
  return samples;
}

}  // namespace

int enrolRecordings(const std::string& directory, const std::string& locale,
                    const ModelFiles& general, const fs::path& folder) {
  // NAME.txt beside NAME.<audio>, by name.
  std::map<std::string, fs::path> texts;
  std::map<std::string, std::vector<fs::path>> recordings;
  std::error_code error;
  fs::directory_iterator listing(directory, error);
  if (error) return fail("cannot read the folder " + directory + ": " + error.message());
  for (const auto& entry : listing) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    std::string stem = entry.path().stem().string();
    if (entry.path().extension() == ".txt") {
      texts[stem] = entry.path();
    } else {
      recordings[stem].push_back(entry.path());
    }
  }
  std::vector<std::pair<std::string, fs::path>> pairs;  // name, recording
  for (const auto& [stem, paths] : recordings) {
    if (!texts.contains(stem)) {
      for (const auto& path : paths) {
        warn(path.filename().string() + ": not used: no " + stem +
             ".txt beside it says what was said");
      }
    } else if (paths.size() > 1) {
      warn(stem + ".txt: not used: more than one recording is named " + stem);
    } else {
      pairs.emplace_back(stem, paths.front());
    }
  }
  for (const auto& [stem, path] : texts) {
    if (!recordings.contains(stem))
      warn(path.filename().string() + ": not used: no recording beside it");
  }
  if (pairs.empty())
    return fail(directory + " holds no recording with its text beside it (NAME.wav and NAME.txt)");
  // Room is made only by what is kept: a sentence kept under a name already there replaces it.
  std::set<std::string> kept;
  for (const auto& sentence : linuxplatform::voiceFor(folder, general).sentences) {
    kept.insert(sentence.name);
  }
  auto service = SentenceService::start(general, folder);
  if (!service) return fail(service.error());
  Stop& stop = stopOfInput();
  std::size_t used = 0;
  std::map<std::string, std::string> storedFrom;  // the name each is kept under, and its stem
  for (const auto& [stem, path] : pairs) {
    std::string shown = path.filename().string();
    std::string name = storedName(stem);
    if (auto taken = storedFrom.find(name); taken != storedFrom.end()) {
      warn(shown + ": not used: it would be kept under the name " + taken->second +
           "'s sentence is kept under (" + name + ")");
      continue;
    }
    storedFrom.emplace(name, stem);
    if (!kept.contains(name) && kept.size() >= linuxplatform::mostVoiceSentences) {
      warn(shown + ": not used: " + std::to_string(linuxplatform::mostVoiceSentences) +
           " sentences are kept, the most there is room for");
      continue;
    }
    auto text = recordingText(texts.at(stem));
    if (!text) {
      warn(stem + ".txt: not used: " + text.error());
      continue;
    }
    auto samples = recordingAudio(path, stop);
    if (stop.raised()) break;
    if (!samples) {
      warn(shown + ": not used: " + samples.error());
      continue;
    }
    auto checked = service->check(name, *text, *samples, stop);
    if (stop.raised()) break;
    if (!checked) return fail(checked.error());
    if (!checked->kept) {
      warn(shown + ": not used: " + checked->reason);
      continue;
    }
    kept.insert(name);
    ++used;
  }
  used += service->end().size();
  if (interrupted()) {
    warn("stopped; " + counted(used, "recording was", "recordings were") + " kept");
    return interruptedStatus();
  }
  note("Kept " + std::to_string(used) + " of " + counted(pairs.size(), "recording", "recordings") +
       ".");
  auto voice = linuxplatform::voiceFor(folder, general);
  if (voice.sentences.size() < linuxplatform::fewestVoiceSentences) {
    return fail(counted(voice.sentences.size(), "sentence is", "sentences are") + " kept; " +
                std::to_string(linuxplatform::fewestVoiceSentences) + " are needed to adapt");
  }
  return adaptAndSay(locale, general, folder);
}

}  // namespace vorel::client
