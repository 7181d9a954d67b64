#include "PersonalModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "BuildRuns.h"
#include "FileBeside.h"
#include "LockedScratch.h"
#include "ModelCheck.h"
#include "PersonalBuilds.h"
#include "Sha256.h"

namespace vorel::linuxplatform {
namespace {

namespace fs = std::filesystem;

// Bumped whenever a build would come out differently: older builds are then rebuilt.
constexpr const char* buildVersion = "personal-3";
// The text's fingerprint with the model's: the name its build is kept under.
std::expected<std::string, std::string> fingerprint(const PersonalText& text,
                                                    const ModelFiles& general,
                                                    const std::string& locale) {
  auto generalPrint = modelFingerprint(general);
  if (!generalPrint) return std::unexpected(generalPrint.error());
  return sha256Hex(std::string(buildVersion) + '\n' + text.digest + '\n' + *generalPrint + '\n' +
                   locale);
}

// Uses the build in `folder` when it is whole and undamaged (`current`: of the text as it is
// now); whether it was.
bool use(PersonalModel& result, const fs::path& folder, bool current) {
  auto words = checkedBuild(folder);
  if (!words) return false;
  result.model.dictionary = folder / "dictionary.dict";
  result.model.personalLanguageModel = folder / "personal.lm";
  result.newWords = std::move(*words);
  result.learnt = true;
  result.current = current;
  return true;
}

// The newest whole build of an earlier text, while the text as it is now (`print`) is learnt.
void useLast(PersonalModel& result, const fs::path& builds, const std::string& print) {
  std::error_code error;
  std::vector<std::pair<fs::file_time_type, fs::path>> others;
  for (const auto& entry : fs::directory_iterator(builds, error)) {
    std::string name = entry.path().filename().string();
    if (isBuildName(name) && name != print) {
      others.emplace_back(fs::last_write_time(entry.path(), error), entry.path());
    }
  }
  std::sort(others.rbegin(), others.rend());
  for (const auto& [when, folder] : others) {
    if (use(result, folder, false)) return;
  }
}

// A request's way: a build under way or one that failed lately is said, else one is started
// (`start`), and meanwhile the last build is used. Never waits.
void lookOrStart(PersonalModel& result, const fs::path& textFolder, const fs::path& builds,
                 const std::string& locale, const ModelFiles& general, const std::string& print,
                 bool start) {
  if (start) prepareBuilds(builds);
  fs::path retryMark = builds / (print + ".retry");
  bool underWay = buildUnderWay(builds, print);
  auto lastFailure = readMark(retryMark);
  if (lastFailure && recent(retryMark)) {
    result.problem = "learning it failed a short while ago: " + *lastFailure;
  } else if (underWay) {
    result.building = true;
  } else if (!start) {
    result.problem = "it has not been learnt yet";
  } else if (auto started = startLearner(textFolder, builds, locale, general); started) {
    result.building = true;
  } else {
    result.problem = started.error();
  }
  useLast(result, builds, print);
}

// `learn`'s way: built here, in a scratch folder of this build's own, locked while this process
// lives, and put in place; a failure is marked (for good when it is the text's own, for a while
// otherwise; a stop or a text that changed meanwhile not at all).
void buildHere(PersonalModel& result, const fs::path& textFolder, const fs::path& builds,
               const std::string& locale, const ModelFiles& general, const std::string& print,
               int stop) {
  prepareBuilds(builds);
  fs::path built = builds / print;
  fs::path retryMark = builds / (print + ".retry");
  BuildOutcome outcome;
  {
    auto scratch = LockedScratch::make(builds, scratchPrefix(print));
    if (!scratch) {
      result.problem = "learning it failed: cannot write in " + builds.string() + " (" +
                       std::strerror(scratch.error()) + ")";
      return;
    }
    outcome = buildInScratch(textFolder, result.text, scratch->path(), general, locale, stop);
    // A rename that fails leaves the build of another builder that put the same text in place
    // first: it is as good.
    if (outcome.built) (void)placeFolder(scratch->path(), built, /*exchange=*/false);
  }
  if (outcome.built && use(result, built, true)) {
    ::unlink(retryMark.c_str());
    removeOthers(builds, print);
    return;
  }
  std::string reason =
      outcome.built ? "its build was damaged as it was put in place" : outcome.reason;
  result.textChanged = outcome.textChanged;
  if (outcome.textsOwnFault) {
    result.problem = "it cannot be learnt: " + reason;
    writeMark(builds / (print + ".failed"), reason);
  } else if (outcome.stopped || outcome.textChanged) {
    result.problem = reason;
  } else {
    result.problem = "learning it failed: " + reason;
    writeMark(retryMark, reason);
  }
}

// The text as it is now: its build used, started, looked at or built (as `options` says).
PersonalModel learnOnce(const fs::path& textFolder, const fs::path& builds,
                        const std::string& locale, const ModelFiles& general,
                        const LearnOptions& options) {
  PersonalModel result;
  result.model = general;
  if (textFolder.empty() || builds.empty()) return result;
  result.text = readPersonalText(textFolder);
  if (result.text.words() == 0) return result;
  auto print = fingerprint(result.text, general, locale);
  if (!print) {
    result.problem = "the model's files cannot be read (" + print.error() + ")";
    return result;
  }
  fs::path built = builds / *print;
  std::error_code error;
  if (fs::exists(fs::symlink_status(built, error))) {
    if (use(result, built, true)) return result;
    // Damaged: never used, and built again (looking alone changes nothing).
    if (options.building != LearnOptions::Building::never) fs::remove_all(built, error);
  }
  if (auto reason = readMark(builds / (*print + ".failed"))) {
    result.problem = "it cannot be learnt: " + *reason;
    return result;
  }
  if (options.building == LearnOptions::Building::here) {
    buildHere(result, textFolder, builds, locale, general, *print, options.stop);
  } else {
    lookOrStart(result, textFolder, builds, locale, general, *print,
                options.building == LearnOptions::Building::inBackground);
  }
  return result;
}

}  // namespace

std::string espeakVoiceOf(std::string_view locale) {
  std::string voice;
  for (char c : locale) voice += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return voice;
}

PersonalModel withPersonalWords(const ModelStore& store, const std::string& locale,
                                const ModelFiles& general, const LearnOptions& options) {
  return withPersonalWords(store.personalTextFolder(locale), store.personalModelFolder(locale),
                           locale, general, options);
}

PersonalModel withPersonalWords(const fs::path& textFolder, const fs::path& builds,
                                const std::string& locale, const ModelFiles& general,
                                const LearnOptions& options) {
  // A text that changes while it is built (another text kept beside it meanwhile) is built
  // again as it is then, a few times at most.
  PersonalModel result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = learnOnce(textFolder, builds, locale, general, options);
    if (!result.textChanged) break;
  }
  return result;
}

}  // namespace vorel::linuxplatform
