#include "VoiceChecker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ModelCheck.h"
#include "SmallFiles.h"

namespace vorel::client {
namespace {

namespace fs = std::filesystem;

// An adaptation estimates from at most ten minutes of speech, a minute for every three or so:
// this bounds it with room for a busy machine.
constexpr std::chrono::minutes adaptationLimit{10};
// How long a checker asked to stop has to end on its own.
constexpr std::chrono::seconds stopGrace{10};
constexpr std::size_t longestAnswer = 64 << 10;

ChildOptions checkerOptions(const std::vector<std::string>& arguments) {
  ChildOptions options;
  options.arguments = arguments;
  options.onlyThisEnvironment = true;
  options.input = ChildStream::null;
  options.output = ChildStream::pipe;
  options.error = ChildStream::null;
  options.closeOtherDescriptors = true;
  // Ctrl-C at the terminal is the client's to handle: the checker is stopped by it.
  options.ownProcessGroup = true;
  return options;
}

std::vector<std::string> modelArguments(const char* command,
                                        const linuxplatform::ModelFiles& general,
                                        const fs::path& folder) {
  namespace checker = linuxplatform::checker;
  return checker::arguments(command, general, {{checker::voiceFolder, folder.string()}});
}

}  // namespace

std::expected<SentenceService, std::string> SentenceService::start(
    const linuxplatform::ModelFiles& general, const fs::path& folder) {
  auto options =
      checkerOptions(modelArguments(linuxplatform::checker::checkSentences, general, folder));
  options.input = ChildStream::pipe;
  auto child = ChildProcess::start(linuxplatform::modelChecker().string(), options);
  if (!child)
    return std::unexpected("the model checker could not be started (" + child.error() + ")");
  return SentenceService(std::move(*child));
}

std::expected<SentenceService::Answer, std::string> SentenceService::check(
    const std::string& name, const std::string& text, std::span<const std::int16_t> samples,
    const Stop& stop) {
  nlohmann::json request = {{"name", name}, {"text", text}, {"samples", samples.size()}};
  std::string bytes = request.dump() + "\n";
  bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  const std::string gone = "the model checker ended unexpectedly";
  if (!writeAll(child_.input(), bytes)) return std::unexpected(gone);
  std::optional<nlohmann::json> answer;
  while (!(answer = takeAnswer())) {
    std::array<char, 4096> buffer;
    auto n = readOrStop(child_.output(), buffer, stop);
    if (!n) return std::unexpected(gone + " (" + n.error() + ")");
    if (stop.raised()) return std::unexpected(std::string("stopped"));
    if (*n == 0) return std::unexpected(gone);
    read_.append(buffer.data(), *n);
    if (read_.size() > longestAnswer) return std::unexpected(gone);
  }
  if (answer->is_object() && (*answer)["failed"].is_string()) {
    return std::unexpected((*answer)["failed"].get<std::string>());
  }
  if (!answer->is_object() || !(*answer)["accepted"].is_boolean()) return std::unexpected(gone);
  Answer result;
  result.kept = (*answer)["accepted"].get<bool>();
  if ((*answer)["reason"].is_string()) result.reason = (*answer)["reason"].get<std::string>();
  return result;
}

std::optional<nlohmann::json> SentenceService::takeAnswer() {
  std::size_t end = read_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  auto answer = nlohmann::json::parse(read_.substr(0, end), nullptr, false);
  read_.erase(0, end + 1);
  return answer;
}

std::vector<std::string> SentenceService::end() {
  child_.closeInput();
  // A sentence handed over is checked, and kept, even when the check was stopped here: what the
  // service still says is read until it ends.
  std::vector<std::string> kept;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    while (auto answer = takeAnswer()) {
      if (answer->is_object() && (*answer)["accepted"] == true && (*answer)["name"].is_string()) {
        kept.push_back((*answer)["name"].get<std::string>());
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{child_.output(), POLLIN, 0};
    if (child_.output() < 0 || left.count() <= 0 ||
        ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    std::array<char, 4096> buffer;
    ssize_t n = ::read(child_.output(), buffer.data(), buffer.size());
    if (n <= 0 || read_.size() > longestAnswer) break;
    read_.append(buffer.data(), static_cast<std::size_t>(n));
  }
  child_.waitFor(std::chrono::seconds(1));  // past that it is killed
  return kept;
}

std::expected<linuxplatform::VoiceAdaptation, std::string> adaptVoice(
    const linuxplatform::ModelFiles& general, const fs::path& folder, const Stop& stop) {
  auto child = ChildProcess::start(
      linuxplatform::modelChecker().string(),
      checkerOptions(modelArguments(linuxplatform::checker::adaptVoice, general, folder)));
  if (!child)
    return std::unexpected("the model checker could not be started (" + child.error() + ")");
  // The summary is one short line, which the pipe holds until the checker has ended.
  int said = ::fcntl(child->output(), F_DUPFD_CLOEXEC, 0);
  pid_t group = child->pid();
  // Stopped, the checker is asked to end first: it stops its programs and removes its scratch
  // folder (tens of megabytes).
  auto ended = child->waitFor(adaptationLimit, stop.fd(), stopGrace);
  // SphinxTrain's programs it runs go with it, rather than finish work nobody waits for.
  if (!ended) ::kill(-group, SIGKILL);
  std::string line;
  if (said >= 0) {
    ::fcntl(said, F_SETFL, O_NONBLOCK);
    std::array<char, 4096> buffer;
    ssize_t n = ::read(said, buffer.data(), buffer.size());
    if (n > 0) line.assign(buffer.data(), static_cast<std::size_t>(n));
    ::close(said);
  }
  if (!ended && stop.raised()) return std::unexpected(std::string("stopped"));
  if (!ended) return std::unexpected(std::string("adapting did not finish within 10 minutes"));
  if (ended->signal != 0) {
    return std::unexpected(std::string("the model checker was ended by a signal (") +
                           strsignal(ended->signal) + ")");
  }
  auto summary = nlohmann::json::parse(line, nullptr, false);
  if (!summary.is_object())
    return std::unexpected(std::string("the model checker could not adapt it"));
  auto adapted = ended->code == 0 ? linuxplatform::adaptationFromRecord(summary) : std::nullopt;
  if (!adapted) {
    return std::unexpected(summary["reason"].is_string() ? summary["reason"].get<std::string>()
                                                         : "the model checker could not adapt it");
  }
  return std::move(*adapted);
}

}  // namespace vorel::client
