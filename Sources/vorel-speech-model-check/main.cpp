// vorel-speech-model-check: the recogniser's work that may end the process it runs in, or that
// takes long enough to run on its own, each in a process of its own. Every command names the
// model with --acoustic-model DIR --language-model FILE --dictionary FILE.
//
//   check: loads the model and decodes a moment of near silence with it. Exits 0 when that
//     worked; 1 when it did not, or whatever the recogniser ends the process with.
//   build-personal --texts DIR --text-digest HEX --into DIR --voice VOICE: builds the model of
//     the writer's text into the folder INTO and loads it. Exits with a PersonalBuild (0 built,
//     1 failed, 3 the text no longer has that digest, 4 the text cannot be learnt), the reason of
//     a failure on standard output.
//   check-sentences --voice-folder DIR: checks sentences read for the user's voice, handed over
//     on standard input, and keeps those that are the sentence in the folder (VoiceEnrolment).
//   adapt-voice --voice-folder DIR: adapts the model to the sentences kept in the folder
//     (VoiceEstimate). Exits with a VoiceEstimateExit, with one JSON line on standard output:
//     the adaptation's summary, or {"reason":REASON}.
//   adapt-channel --voice-folder DIR --into FILE: estimates a channel's adaptation from the
//     sentences kept in the folder (ChannelEstimate), written to FILE; at development time, by
//     scripts/channel-adaptation.py.
//   learn --texts DIR --builds DIR --locale LOCALE: learns the writer's text as `learn` does, on
//     its own: a request that found the text not yet learnt starts it and goes on without
//     waiting. It runs in a session of its own and bounds its own time.
//
// All but learn end with the process that started them. A command line that is not one of these
// exits 2.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChannelEstimate.h"
#include "Decoder.h"
#include "FileBeside.h"
#include "ModelCheck.h"
#include "OptionTable.h"
#include "PersonalBuild.h"
#include "PersonalModel.h"
#include "VoiceEnrolment.h"
#include "VoiceEstimate.h"

#ifdef __SANITIZE_ADDRESS__
// Built with AddressSanitizer, the checker runs without an environment: the leaks PocketSphinx
// leaves behind a mixed language model at its exit are named here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsphinxbase.so\nleak:libpocketsphinx.so\n";
}
#endif

namespace {

using namespace vorel::linuxplatform;
namespace checker = vorel::linuxplatform::checker;

constexpr int usageStatus = 2;

// Work that is worth nothing once its starter is gone ends with it, by `signal`; whether the
// starter is still there.
bool endWithStarter(int signal = SIGKILL) {
  pid_t starter = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, signal);
  return ::getppid() == starter;
}

// A learner on its own ends by this however its build goes (the build itself is bounded by
// less: at most about four and a half minutes, for the 20 MB read).
constexpr unsigned learnerLimitSeconds = 360;

vorel::commandline::OptionTable optionTable() {
  vorel::commandline::OptionTable table;
  table.verbs = {checker::check,      checker::buildPersonal, checker::checkSentences,
                 checker::adaptVoice, checker::adaptChannel,  checker::learn};
  for (const char* option : {checker::acousticModel, checker::languageModel, checker::dictionary,
                             checker::texts, checker::textDigest, checker::into, checker::voice,
                             checker::voiceFolder, checker::builds, checker::locale}) {
    table.options.push_back({option, /*takesValue=*/true, {}});
  }
  return table;
}

// Each option's value; every one the command needs must be there, and no other.
class Options {
 public:
  explicit Options(const vorel::commandline::CommandLine& line) {
    for (const auto& [name, value] : line.options) values_[name] = value;
  }
  // The value of `name`; empty (and the command line wrong) when it was not given.
  std::string operator[](const char* name) {
    auto found = values_.find(name);
    if (found == values_.end() || found->second.empty()) {
      wrong_ = true;
      return {};
    }
    used_.push_back(name);
    return found->second;
  }
  ModelFiles model() {
    ModelFiles model;
    model.acousticModel = (*this)[checker::acousticModel];
    model.languageModel = (*this)[checker::languageModel];
    model.dictionary = (*this)[checker::dictionary];
    return model;
  }
  // Whether every option needed was there and none other was given.
  bool right() const { return !wrong_ && used_.size() == values_.size(); }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> used_;
  bool wrong_ = false;
};

int run(const std::string& verb, Options& options) {
  ModelFiles model = options.model();
  if (verb == checker::buildPersonal) {
    std::string texts = options[checker::texts], digest = options[checker::textDigest],
                into = options[checker::into], voice = options[checker::voice];
    if (!options.right()) return usageStatus;
    if (!endWithStarter()) return static_cast<int>(PersonalBuild::failed);
    auto built = buildPersonalModel(texts, digest, into, model, voice);
    if (!built.reason.empty()) std::printf("%s\n", built.reason.c_str());
    return static_cast<int>(built.outcome);
  }
  if (verb == checker::checkSentences) {
    std::string folder = options[checker::voiceFolder];
    if (!options.right()) return usageStatus;
    if (!endWithStarter()) return 1;
    return serveVoiceSentences(model, folder, STDIN_FILENO, STDOUT_FILENO);
  }
  if (verb == checker::adaptVoice) {
    std::string folder = options[checker::voiceFolder];
    if (!options.right()) return usageStatus;
    // Asked to end (SIGTERM), the estimate stops its programs and removes its scratch folder.
    if (!endWithStarter(SIGTERM)) return static_cast<int>(VoiceEstimateExit::failed);
    auto estimate = estimateVoice(model, folder);
    nlohmann::json said = estimate.exit == VoiceEstimateExit::adapted
                              ? adaptationRecord(estimate.adaptation)
                              : nlohmann::json{{"reason", estimate.reason}};
    std::printf("%s\n", said.dump().c_str());
    return static_cast<int>(estimate.exit);
  }
  if (verb == checker::adaptChannel) {
    std::string folder = options[checker::voiceFolder], into = options[checker::into];
    if (!options.right()) return usageStatus;
    auto estimate = estimateChannel(model, folder);
    if (!estimate) {
      std::printf("%s\n", estimate.error().c_str());
      return 1;
    }
    return vorel::replaceFile(AT_FDCWD, into, estimate->dump() + "\n", 0644) ? 0 : 1;
  }
  if (verb == checker::learn) {
    std::string texts = options[checker::texts], builds = options[checker::builds],
                locale = options[checker::locale];
    if (!options.right()) return usageStatus;
    ::alarm(learnerLimitSeconds);
    return withPersonalWords(texts, builds, locale, model).learnt ? 0 : 1;
  }
  if (!options.right()) return usageStatus;
  return Decoder::trialRun(model) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    auto line = vorel::commandline::readCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                                    optionTable());
    if (!line || line->help || line->version || line->verb.empty() || !line->arguments.empty()) {
      return usageStatus;
    }
    Options options(*line);
    return run(line->verb, options);
  } catch (const std::exception&) {
    return 1;
  }
}
