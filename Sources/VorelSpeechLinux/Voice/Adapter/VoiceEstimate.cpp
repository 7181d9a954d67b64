/*
 * Estimates the voice's adapted means. It keeps the sentences whose features read back and
 * prepares SphinxTrain runs in a locked scratch folder. With ten or more sentences it measures, on
 * a held-out fifth, which of no adaptation, MLLR, and MLLR with MAP makes the fewest word errors.
 * Meanwhile the MLLR from every sentence runs on a second thread, and it is turned into MAP means
 * afterwards if MAP won. EstimateStop's single descriptor is handed to the runs so that a signal
 * or the folder's removal ends any program's wait, and it is checked again before the summary is
 * written. sweep runs before and after the estimate, clearing leftover scratch folders and means.
 */
#include "VoiceEstimate.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "AdaptedMeans.h"
#include "CheckedSummary.h"
#include "Decoder.h"
#include "LockedScratch.h"
#include "PersonalModel.h"
#include "S3Parameters.h"
#include "SentenceCheck.h"
#include "Sha256.h"
#include "SmallFiles.h"
#include "SphinxTrainRuns.h"
#include "TextFolder.h"

namespace vorel::linuxplatform {
namespace {

namespace fs = std::filesystem;

// With at least this many sentences every fifth is held out to choose the adaptation on.
constexpr std::size_t fewestToHoldOut = 10;
// With 12 sentences, indices 4 and 9 are held out and the other 10 train; with 9 sentences, none
// are held out and MLLR is kept untried.
constexpr std::size_t heldOutEvery = 5;
// Means no summary names any more are removed once they are this old (a request that read the
// summary before may still be loading them).
constexpr auto oldMeansGrace = std::chrono::minutes(10);
// A scratch folder is removed only once no process holds its lock and it is older than this.
constexpr auto scratchGrace = std::chrono::minutes(1);

// What stops an estimate under way: SIGTERM, SIGINT or SIGHUP (the client stopped, or ended),
// taken while it lives, and the voice's folder moved or removed (forget --voice). One descriptor
// becomes readable on either, which every program's wait watches.
class EstimateStop {
 public:
  // The signals are blocked on this thread before the signalfd is made, so they queue on it rather
  // than acting on the process; threads started from here afterwards, such as the final MLLR's,
  // inherit the mask.
  explicit EstimateStop(const fs::path& folder) {
    sigemptyset(&signals_);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals_, signal);
    ::pthread_sigmask(SIG_BLOCK, &signals_, &before_);
    signalled_ = ::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Only the folder itself being deleted or moved counts, not changes to the files inside it.
    if (watch_ >= 0) ::inotify_add_watch(watch_, folder.c_str(), IN_DELETE_SELF | IN_MOVE_SELF);
    either_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (int fd : {signalled_, watch_}) {
      epoll_event event{};
      event.events = EPOLLIN;
      // A descriptor that could not be made is left out, so that cause can then never stop the
      // estimate; if epoll itself fails, fd() stays at -1.
      if (either_ >= 0 && fd >= 0) ::epoll_ctl(either_, EPOLL_CTL_ADD, fd, &event);
    }
  }
  // Closes in the reverse order of making, then puts back the signal mask from before; a signal
  // still pending and unread is then delivered by the usual rules.
  ~EstimateStop() {
    for (int fd : {either_, watch_, signalled_}) {
      if (fd >= 0) ::close(fd);
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  EstimateStop(const EstimateStop&) = delete;
  EstimateStop& operator=(const EstimateStop&) = delete;

  // The epoll descriptor, readable when either cause is; it is handed to SphinxTrainRuns so its
  // waits can watch it.
  int fd() const { return either_; }
  // Why the estimate must stop, or nothing.
  std::optional<std::string> reason() const {
    // Polled with no wait. Nothing here reads either descriptor, so once one is ready every later
    // call returns the same reason; when both are ready, a removed folder is reported before a
    // signal.
    pollfd ready[2] = {{watch_, POLLIN, 0}, {signalled_, POLLIN, 0}};
    if (::poll(ready, 2, 0) <= 0) return std::nullopt;
    if (ready[0].revents != 0) return "your voice was forgotten while it was being adapted";
    return "stopped";
  }

 private:
  sigset_t signals_{}, before_{};
  int signalled_ = -1, watch_ = -1, either_ = -1;
};

// Old scratch folders no estimate holds, and means no summary names.
void sweep(const fs::path& folder, const std::string& meansInUse) {
  std::error_code error;
  auto now = fs::file_time_type::clock::now();
  // A folder that cannot be listed sweeps nothing; an entry whose time cannot be read is skipped.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    auto changed = fs::last_write_time(entry.path(), error);
    if (error) continue;
    // A means- file goes when it is not the one named and is over ten minutes old; with meansInUse
    // empty, no means file is spared by name.
    if (name.starts_with(".adapt-") && !scratchHeld(entry.path()) && now - changed > scratchGrace) {
      fs::remove_all(entry.path(), error);
    } else if (name.starts_with("means-") && name != meansInUse && now - changed > oldMeansGrace) {
      fs::remove(entry.path(), error);
    }
  }
}

// The word errors of the sentences `chosen` decoded with the general model's means or `means`.
std::expected<std::size_t, std::string> errorsWith(const ModelFiles& general, const fs::path& means,
                                                   const SphinxTrainRuns& runs,
                                                   const std::vector<VoiceSentence>& sentences,
                                                   const std::vector<std::size_t>& chosen) {
  // The caller's model is copied, not changed; the personal language model is cleared so only the
  // acoustic means differ between trials, and an empty means path decodes with the general means.
  ModelFiles model = general;
  model.personalLanguageModel.clear();
  model.adaptedMeans = means;
  // A decoder is loaded on every call, so each of the three measurements loads its own model.
  auto decoder = Decoder::load(model);
  if (!decoder) return std::unexpected(std::string("the recogniser could not load the model"));
  std::size_t errors = 0;
  for (std::size_t index : chosen) {
    auto words = decoder->decodeFeatures(runs.featuresOf(sentences[index].name));
    if (!words) return std::unexpected(std::string("the recogniser failed on a sentence"));
    std::vector<std::string> heard;
    for (const auto& word : *words) heard.push_back(word.spelling);
    // Each sentence adds its word edit distance from its own text; the sum covers only the chosen
    // indices.
    errors += wordErrors(sentenceWords(sentences[index].text), heard);
  }
  return errors;
}

}  // namespace

// Keeps one row of the edit-distance table: row[j] is the cost of turning the first i reference
// words into the first j heard, and diagonal holds the previous row's row[j-1]. For reference "a
// b" and heard "a c" the rows go [0,1,2], [1,0,1], [2,1,1], giving 1. An empty reference gives the
// count heard; an empty hypothesis gives the count of reference words.
std::size_t wordErrors(const std::vector<std::string>& reference,
                       const std::vector<std::string>& hypothesis) {
  std::vector<std::size_t> row(hypothesis.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
      std::size_t above = row[j];
      // Deletion comes from above, insertion from the left, and a match or substitution from the
      // diagonal.
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

VoiceEstimate estimateVoice(const ModelFiles& general, const fs::path& folderPath) {
  VoiceEstimate result;
  // cannot marks what holds as things are (exit 4) and failed marks a passing failure (exit 1);
  // each returns a copy of result carrying its reason.
  auto cannot = [&](const std::string& reason) {
    result.exit = VoiceEstimateExit::cannotAdapt;
    result.reason = reason;
    return result;
  };
  auto failed = [&](const std::string& reason) {
    result.exit = VoiceEstimateExit::failed;
    result.reason = reason;
    return result;
  };
  // Stops before touching the folder when SphinxTrain's programs are missing.
  if (auto missing = missingAdaptationTools(); !missing.empty()) return cannot(missing);
  auto folder = VoiceFolder::open(folderPath, false);
  if (!folder) return cannot(folder.error());
  Voice voice;
  voice.sentences = folder->sentences();
  // A sentence whose features are damaged is left out, as if it had not been read.
  std::erase_if(voice.sentences,
                [&](const VoiceSentence& sentence) { return !folder->features(sentence.name); });
  // Counted after damaged sentences are dropped, so a folder with enough sentences on disk can
  // still have too few.
  const auto& sentences = voice.sentences;
  if (sentences.size() < fewestVoiceSentences) {
    return cannot("at least " + std::to_string(fewestVoiceSentences) +
                  " sentences are needed to adapt to your voice; " +
                  std::to_string(sentences.size()) + " are kept");
  }
  auto modelDigest = acousticModelDigest(general);
  if (!modelDigest) return failed(modelDigest.error());
  // Made before the runs so their waits can watch its descriptor; the signals stay blocked on this
  // thread until it goes at return.
  EstimateStop stop(folderPath);
  // Stopped, the scratch folder goes with the estimate, and nothing is put in place.
  auto stopped = [&](const std::string& otherwise) {
    auto why = stop.reason();
    return why ? cannot(*why) : failed(otherwise);
  };
  // This first sweep spares no means by name: every means- file over ten minutes old is removed.
  sweep(folderPath, "");
  // The scratch folder stays locked while this process lives, so another estimate's sweep leaves
  // it alone.
  auto scratch = LockedScratch::make(folderPath, ".adapt-");
  if (!scratch) return failed(because("cannot write in " + folderPath.string(), scratch.error()));
  // The locale's folder names the language new words are read in.
  SphinxTrainRuns runs(general, scratch->path(), sentences, voice.seconds(),
                       espeakVoiceOf(folderPath.filename().string()), stop.fd());
  // The model and then the sentences' features are prepared in the scratch folder; both must
  // succeed before any MLLR.
  if (auto prepared = runs.prepareModel(); !prepared) return stopped(prepared.error());
  if (auto prepared = runs.prepareSentences(*folder); !prepared) return stopped(prepared.error());

  std::vector<std::size_t> all, training, heldOut;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    all.push_back(i);
    bool held = sentences.size() >= fewestToHoldOut && i % heldOutEvery == heldOutEvery - 1;
    (held ? heldOut : training).push_back(i);
  }
  VoiceAdaptation& adaptation = result.adaptation;
  adaptation.method = "mllr";
  // The MLLR of every sentence is estimated beside the trial on the held-out split, on the
  // other core: it is kept unless the trial says otherwise.
  std::optional<std::expected<fs::path, std::string>> final;
  {
    // The final MLLR from all sentences starts at once on a second thread; the jthread is joined
    // when the block ends, including on each early return inside it, so final is set whenever it
    // is read below.
    std::jthread estimating([&] { final = runs.mllr(all, "final"); });
    if (!heldOut.empty()) {
      auto mllr = runs.mllr(training, "trial");
      // MAP is built on the trial MLLR; if the MLLR failed, map carries its error, so the one
      // check on map covers both.
      auto map = mllr ? runs.map("trial", *mllr) : mllr;
      if (!map) return stopped(map.error());
      // Decodes the held-out sentences, which trained neither trial adaptation; the empty path
      // means the general model's own means.
      auto none = errorsWith(general, {}, runs, sentences, heldOut);
      auto withMllr = errorsWith(general, *mllr, runs, sentences, heldOut);
      auto withMap = errorsWith(general, *map, runs, sentences, heldOut);
      if (!none || !withMllr || !withMap) {
        return stopped(!none ? none.error() : !withMllr ? withMllr.error() : withMap.error());
      }
      for (std::size_t index : heldOut) {
        adaptation.heldOutWords += sentenceWords(sentences[index].text).size();
      }
      adaptation.errorsBefore = *none;
      adaptation.errorsAfter = *withMllr;
      // MAP wins only by strictly beating MLLR without losing to no adaptation; otherwise none
      // wins only by strictly beating MLLR, and ties keep MLLR. For none 12, MLLR 9, MAP 8,
      // mllr+map is kept; for none 7, MLLR 9, MAP 10, nothing is adapted.
      if (*withMap < *withMllr && *withMap <= *none) {
        adaptation.method = "mllr+map";
        adaptation.errorsAfter = *withMap;
      } else if (*none < *withMllr) {
        adaptation.method = "none";
        adaptation.errorsAfter = *none;
      }
    }
  }
  std::string meansName;
  adaptation.sentences = sentences.size();
  adaptation.seconds = voice.seconds();
  adaptation.sentencesDigest = sentencesDigest(sentences);
  // The record is built before the means are made; when nothing is adapted it is written with no
  // "means" key.
  nlohmann::json summary = adaptationRecord(adaptation);
  summary["version"] = 1;
  summary["model"] = *modelDigest;
  summary["sentencesDigest"] = adaptation.sentencesDigest;
  if (adaptation.method != "none") {
    // final was set by the joined thread; its error matters only when some adaptation was chosen.
    if (!*final) return stopped(final->error());
    // For mllr+map, MAP is run again on the final MLLR from all sentences; the trial's means are
    // not reused.
    auto made = adaptation.method == "mllr+map" ? runs.map("final", **final) : *final;
    if (!made) return stopped(made.error());
    // The means are read back and checked against the general model before they go into the
    // voice's folder.
    auto bytes = readSmallFile(AT_FDCWD, *made, largestS3File);
    if (!bytes) return failed("the adapted model could not be read back");
    if (auto unusable = unusableMeans(*bytes, general)) {
      return failed("the adapted model came out unusable (" + *unusable + ")");
    }
    auto record = FileRecord::of(*bytes);
    // Named by the first 16 characters of the SHA-256 the record gives, so identical means get the
    // same name.
    meansName = "means-" + record.sha256.substr(0, 16);
    if (auto written = folder->writeFile(meansName, *bytes); !written)
      return failed(written.error());
    summary["means"] = record.toJson();
    summary["means"]["name"] = meansName;
    adaptation.means = folderPath / meansName;
  }
  // A stop arriving after the means were written keeps the summary from naming them; a later sweep
  // removes them once they are ten minutes old.
  if (auto why = stop.reason()) return cannot(*why);
  // The summary is written last, so the means it names are already in place.
  if (auto written = folder->writeFile("adaptation.json", summary.dump() + "\n"); !written) {
    return stopped(written.error());
  }
  // This second sweep spares the means just named.
  sweep(folderPath, meansName);
  result.exit = VoiceEstimateExit::adapted;
  return result;
}

}  // namespace vorel::linuxplatform
