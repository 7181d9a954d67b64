/*
 * Decides what a voice folder holds for the general model and whether its adaptation may be used.
 * voiceFor opens the folder and lists its sentences. It reads adaptation.json through
 * adaptationFromRecord and a JsonReader, then compares the model digest stored there with
 * acousticModelDigest of the general model. For any method but "none" it also checks the named
 * means file against the summary's record and against the model before pointing at it.
 * missingAdaptationTools judges the programs adapting needs by their execute permission alone.
 */
#include "VoiceAdaptation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "AdaptedMeans.h"
#include "CheckedSummary.h"
#include "JsonReader.h"
#include "S3Parameters.h"
#include "Sha256.h"
#include "SmallFiles.h"

namespace vorel::linuxplatform {
namespace {

namespace fs = std::filesystem;

constexpr const char* summaryName = "adaptation.json";
constexpr std::size_t largestSummary = 64 << 10;

}  // namespace

// Frames are 10 ms each: 1,500 frames over all sentences give 1500 / 100 = 15 seconds.
double Voice::seconds() const {
  std::uint64_t frames = 0;
  for (const auto& sentence : sentences) frames += sentence.frames;
  return static_cast<double>(frames) / voiceFramesPerSecond;
}

std::expected<std::string, std::string> acousticModelDigest(const ModelFiles& general) {
  const fs::path& folder = general.acousticModel;
  // The means must be read, but feat.params may be missing; it then enters the digest hashed as
  // empty text.
  auto means = readSmallFile(AT_FDCWD, folder / "means", largestS3File);
  if (!means) return std::unexpected((folder / "means").string() + " cannot be read");
  auto frontEnd = readSmallFile(AT_FDCWD, folder / "feat.params", 1 << 16).value_or("");
  std::error_code error;
  // mdef enters the digest by its size alone, not its content.
  auto definition = fs::file_size(folder / "mdef", error);
  if (error) return std::unexpected((folder / "mdef").string() + " cannot be read");
  // Hashes a listing of the parts' own hashes, so a change to the means or the front end gives
  // another digest.
  return sha256Hex("means " + sha256Hex(*means) + "\nfeat.params " + sha256Hex(frontEnd) +
                   "\nmdef " + std::to_string(definition) + "\n");
}

std::string sentencesDigest(const std::vector<VoiceSentence>& sentences) {
  std::string listing;
  for (const auto& sentence : sentences) {
    // One tab-separated line per sentence (name, frame count, text), in the order given; the
    // folder lists sentences sorted by name, so the same kept sentences give the same digest.
    listing += sentence.name + '\t' + std::to_string(sentence.frames) + '\t' + sentence.text + '\n';
  }
  return sha256Hex(listing);
}

std::string missingAdaptationTools() {
  bool sphinxtrain = true;
  // Each of the four programs must be executable by this process; any one missing counts the whole
  // package as missing.
  for (const char* name : {"bw", "mllr_solve", "mllr_transform", "map_adapt"}) {
    if (::access((fs::path(sphinxtrainPrograms) / name).c_str(), X_OK) != 0) sphinxtrain = false;
  }
  bool converter = ::access(modelDefinitionConverter, X_OK) == 0;
  // An empty string means adapting can be done here.
  if (sphinxtrain && converter) return "";
  std::string missing = !sphinxtrain && !converter
                            ? "the Debian packages sphinxtrain and pocketsphinx"
                        : !sphinxtrain ? "the Debian package sphinxtrain"
                                       : "the Debian package pocketsphinx";
  return "adapting to your voice needs SphinxTrain's programs and pocketsphinx_mdef_convert: "
         "install " +
         missing;
}

nlohmann::json adaptationRecord(const VoiceAdaptation& adaptation) {
  return {{"method", adaptation.method},
          {"sentences", adaptation.sentences},
          {"seconds", adaptation.seconds},
          {"heldOutWords", adaptation.heldOutWords},
          {"errorsBefore", adaptation.errorsBefore},
          {"errorsAfter", adaptation.errorsAfter}};
}

std::optional<VoiceAdaptation> adaptationFromRecord(const nlohmann::json& record) {
  JsonReader reader(record);
  VoiceAdaptation adaptation;
  // Method and seconds are required, and their absence shows in reader.failed(); a missing count
  // is read as 0.
  adaptation.method = reader.string("method");
  adaptation.seconds = reader.number("seconds");
  adaptation.sentences = reader.unsignedOr("sentences", 0);
  adaptation.heldOutWords = reader.unsignedOr("heldOutWords", 0);
  adaptation.errorsBefore = reader.unsignedOr("errorsBefore", 0);
  adaptation.errorsAfter = reader.unsignedOr("errorsAfter", 0);
  if (reader.failed()) return std::nullopt;
  return adaptation;
}

Voice voiceFor(const fs::path& folder, const ModelFiles& general) {
  Voice voice;
  if (folder.empty()) return voice;
  auto opened = VoiceFolder::open(folder, false);
  if (!opened) return voice;
  voice.sentences = opened->sentences();
  struct stat info {};
  // Only an absent summary means not adapted yet; any other fstatat failure goes on to the read
  // and its problem message.
  if (::fstatat(opened->fd(), summaryName, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return voice;  // not adapted yet
  }
  auto text = readSmallFile(opened->fd(), summaryName, largestSummary);
  if (!text) {
    voice.problem = "its adaptation cannot be read";
    return voice;
  }
  // With exceptions off, bad JSON yields a discarded value rather than a throw.
  auto summary = nlohmann::json::parse(*text, nullptr, false);
  auto read = adaptationFromRecord(summary);
  JsonReader reader(summary);
  std::string model = reader.string("model");
  std::string digest = reader.string("sentencesDigest");
  if (!read || reader.failed()) {
    voice.problem = "its adaptation's summary is damaged";
    return voice;
  }
  VoiceAdaptation adaptation = std::move(*read);
  adaptation.sentencesDigest = std::move(digest);
  // Checked before the means, so a summary for another model is refused even when its means file
  // is whole.
  if (auto modelDigest = acousticModelDigest(general); !modelDigest || model != *modelDigest) {
    voice.problem =
        "it was adapted for another acoustic model; enrol again to adapt it to this one";
    return voice;
  }
  if (adaptation.method != "none") {
    const auto& means = reader.object("means");
    auto record = FileRecord::from(means);
    std::string name = JsonReader(means).string("name");
    if (reader.failed() || !record || name.empty()) {
      voice.problem = "its adaptation's summary is damaged";
      return voice;
    }
    // The name must already be a sentence name and start with "means-", so it cannot lead out of
    // the folder; otherwise nothing is read and the check below fails.
    auto bytes = sentenceName(name) == name && name.starts_with("means-")
                     ? readSmallFile(opened->fd(), name, largestS3File)
                     : std::nullopt;
    // The bytes must agree with the summary's record of the means.
    if (!bytes || !record->matches(*bytes)) {
      voice.problem = "its adapted model is damaged or missing; enrol again to mend it";
      return voice;
    }
    if (auto unusable = unusableMeans(*bytes, general)) {
      voice.problem = "its adapted model cannot be used (" + *unusable + ")";
      return voice;
    }
    // The path is set only once every check has passed.
    adaptation.means = folder / name;
  }
  // Compares against the sentences kept now, so adding or removing one makes the adaptation not
  // current.
  voice.current = adaptation.sentencesDigest == sentencesDigest(voice.sentences);
  voice.adaptation = std::move(adaptation);
  return voice;
}

}  // namespace vorel::linuxplatform
