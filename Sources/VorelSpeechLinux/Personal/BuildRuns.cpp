#include "BuildRuns.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

#include "ChildProcess.h"
#include "ModelCheck.h"
#include "PersonalBuilds.h"
#include "PersonalModel.h"

namespace vorel::linuxplatform {
namespace {

namespace fs = std::filesystem;

// How long a build may take before it is taken as hung: a minute, and more for a long text (a
// 10 MB journal of random words, 1.2 million of them, took 13 s on a quiet machine and 60 s
// beside a build on both cores).
std::chrono::milliseconds buildLimit(std::size_t words) {
  return std::chrono::milliseconds(60'000 + words / 20);
}
// What the model checker is told to learn in the background: its arguments after its name.
std::vector<std::string> backgroundLearningArguments(const fs::path& textFolder,
                                                     const fs::path& builds,
                                                     const std::string& locale,
                                                     const ModelFiles& general) {
  return checker::arguments(checker::learn, general,
                            {{checker::texts, textFolder.string()},
                             {checker::builds, builds.string()},
                             {checker::locale, locale}});
}

}  // namespace

BuildOutcome buildInScratch(const fs::path& textFolder, const PersonalText& text,
                            const fs::path& scratch, const ModelFiles& general,
                            const std::string& locale, int stop) {
  auto limit = buildLimit(text.words());
  BuildOutcome outcome;
  ChildOptions options;
  options.arguments = checker::arguments(checker::buildPersonal, general,
                                         {{checker::texts, textFolder.string()},
                                          {checker::textDigest, text.digest},
                                          {checker::into, scratch.string()},
                                          {checker::voice, espeakVoiceOf(locale)}});
  options.onlyThisEnvironment = true;
  options.input = options.error = ChildStream::null;
  options.output = ChildStream::pipe;  // the reason of a build that failed
  options.closeOtherDescriptors = true;
  auto child = ChildProcess::start(modelChecker().string(), options);
  if (!child) {
    outcome.reason = "the model checker could not be started (" + child.error() + ")";
    return outcome;
  }
  // The reason is one short line, which the pipe holds until the checker has ended.
  int said = ::fcntl(child->output(), F_DUPFD_CLOEXEC, 0);
  auto ended = child->waitFor(limit, stop);
  std::string reason;
  if (said >= 0) {
    ::fcntl(said, F_SETFL, O_NONBLOCK);
    std::array<char, largestBuildReason> buffer;
    ssize_t n = ::read(said, buffer.data(), buffer.size());
    if (n > 0) reason.assign(buffer.data(), static_cast<std::size_t>(n));
    ::close(said);
  }
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  pollfd stopped{stop, POLLIN, 0};
  if (!ended && stop >= 0 && ::poll(&stopped, 1, 0) > 0) {
    outcome.stopped = true;
    outcome.reason = "learning it was stopped";
  } else if (!ended) {
    outcome.reason = "it did not finish within " + std::to_string(limit.count() / 1000) + " s";
  } else if (ended->signal != 0) {
    outcome.reason =
        std::string("the model checker was ended by a signal (") + strsignal(ended->signal) + ")";
  } else if (ended->code == static_cast<int>(PersonalBuild::built)) {
    outcome.built = true;
  } else if (ended->code == static_cast<int>(PersonalBuild::textChanged)) {
    outcome.textChanged = true;
    outcome.reason = "the text changed while it was learnt";
  } else {
    outcome.textsOwnFault = ended->code == static_cast<int>(PersonalBuild::cannotLearn);
    outcome.reason = reason.empty() ? "the model checker could not build it" : reason;
  }
  return outcome;
}

std::expected<void, std::string> startLearner(const fs::path& textFolder, const fs::path& builds,
                                              const std::string& locale,
                                              const ModelFiles& general) {
  ChildOptions detached;
  detached.arguments = backgroundLearningArguments(textFolder, builds, locale, general);
  detached.onlyThisEnvironment = true;
  detached.input = detached.output = detached.error = ChildStream::null;
  detached.closeOtherDescriptors = true;
  detached.ownSession = true;
  auto learner = ChildProcess::start(modelChecker().string(), detached);
  if (!learner) {
    return std::unexpected("the model checker could not be started (" + learner.error() + ")");
  }
  learner->detach();
  return {};
}

}  // namespace vorel::linuxplatform
