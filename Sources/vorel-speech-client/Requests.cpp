/*
 * Runs requests to the helper. startHelper and reap bracket each helper's life and are paired with
 * helperStarted and helperEnded, so a stopping signal can reach it while it runs. ask serves
 * answers of a single record. For a stream of events, readEvents collects the terminal event and
 * stops the helper once output fails; finish then reaps it and turns that event into an exit
 * status. Locales are chosen from what the helper offers, checked against a model store built
 * once.
 */
#include "Requests.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "HelperProtocol.h"
#include "Interrupt.h"
#include "Locales.h"
#include "ProgramFolder.h"
#include "Reasons.h"

namespace vorel::client {
namespace {

// The locales the helper offers, the user's first; empty when it gave no answer.
std::vector<std::string> offeredLocales(const Options& options) {
  std::vector<std::string> offered;
  // A copy with --json off, so ask neither prints the locales line nor leaves a failure unsaid;
  // the handler's status is ignored, and any failure leaves the list empty.
  Options quiet = options;
  quiet.json = false;
  ask(quiet, request("locales"), [&](const std::string& line) {
    if (auto list = Wire::decode<LocalesLine>(line)) offered = list->locales;
    return 0;
  });
  return offered;
}

}  // namespace

std::expected<HelperProcess, std::string> startHelper(const Options& options, bool stops) {
  auto helper = HelperProcess::start(
      options.helper.empty() ? partOfThisProgram("vorel-speech", VOREL_PARTS_FROM_BINDIR).string()
                             : options.helper);
  if (!helper) return helper;
  // Registered only once the start succeeded; a failed start returns before it.
  helperStarted(helper->pid(), stops);
  return helper;
}

int reap(HelperProcess& helper) {
  helperEnded();
  return helper.wait();
}

std::string request(const std::string& op, const std::optional<std::string>& locale,
                    const std::optional<std::string>& path) {
  return HelperRequest{op, locale, path}.encode();
}

int ask(const Options& options, const std::string& line,
        const std::function<int(const std::string&)>& answered) {
  auto helper = startHelper(options);
  if (!helper) return fail(helper.error());
  helper->send(line);
  // Closing the helper's input after the one line gives it end of input: no other request follows.
  helper->closeInput();
  auto answer = helper->readLine();
  // Reaped before anything is judged, so every path past the start waits for the helper.
  int status = reap(*helper);
  // Checked before the missing answer, so Ctrl-C is not reported as "no answer".
  if (stoppedByInterrupt()) return interruptedStatus();
  if (!answer)
    return fail("the speech helper gave no answer (status " + std::to_string(status) + ")");
  // With --json the line is printed as it came, a failure included.
  if (options.json) print(*answer + "\n");
  if (auto failure = Wire::decode<SpeechEvent>(*answer);
      failure && failure->is<SpeechEvent::Failed>()) {
    // With --json the printed line already carries the reason: exit 1 with no message.
    return options.json ? 1 : fail(std::get<SpeechEvent::Failed>(failure->value).reason);
  }
  return answered(*answer);
}

const linuxplatform::ModelStore& modelStore() {
  static const linuxplatform::ModelStore store(linuxplatform::ModelStore::defaultLocations());
  return store;
}

bool installed(const std::string& locale) {
  return modelStore().installedModel(locale).has_value();
}

void reportCatalogProblems() {
  for (const auto& problem : modelStore().catalogProblems()) {
    warn("the catalog " + problem + "; it is skipped");
  }
}

// The locale to recognise: the one asked for; else the user's when its model is installed;
// else the first installed one, saying so.
std::expected<std::string, int> chooseLocale(const Options& options) {
  if (options.locale) return *options.locale;
  auto offered = offeredLocales(options);
  std::string user =
      linuxplatform::canonicalLocale(linuxplatform::currentLocaleFromEnvironment()).value_or("");
  // Example: the user is de-DE and the offer is {en-US, de-DE}, with only en-US installed: the
  // loop skips de-DE and warns "using en-US: de-DE is not installed (...)".
  bool userOffered = std::find(offered.begin(), offered.end(), user) != offered.end();
  if (userOffered && installed(user)) return user;
  for (const auto& locale : offered) {
    if (locale == user || !installed(locale)) continue;
    if (!user.empty()) {
      std::string why = userOffered
                            ? user + " is not installed (vorel-speech-client install " + user + ")"
                            : user + " is not offered";
      warn("using " + locale + ": " + why);
    }
    return locale;
  }
  // An empty offer can come from an interrupted ask; that is reported as the interrupt, not as a
  // missing model.
  if (interrupted()) return std::unexpected(interruptedStatus());
  // The install suggestion is the user's locale if offered, else the first offered, else en-US
  // when the helper said nothing.
  std::string suggestion = userOffered ? user : offered.empty() ? "en-US" : offered.front();
  return std::unexpected(
      fail("no speech model is installed (vorel-speech-client install " + suggestion + ")"));
}

std::expected<std::string, int> storeLocale(const Options& options) {
  if (!options.locale) return chooseLocale(options);
  auto offered = modelStore().offeredLocales();
  // An equivalent the store offers wins, so what is kept is filed under the store's spelling; else
  // the canonical form.
  if (auto equivalent = linuxplatform::equivalentLocale(*options.locale, offered)) {
    return *equivalent;
  }
  if (auto canonical = linuxplatform::canonicalLocale(*options.locale)) return *canonical;
  return std::unexpected(fail(*options.locale + " is not a locale"));
}

void stopHelper(HelperProcess& helper) {
  ::kill(-helper.pid(), SIGTERM);
}

std::optional<SpeechEvent> readEvents(HelperProcess& helper, const Options& options, Output& out,
                                      const std::function<bool(const SpeechEvent&)>& onEvent) {
  std::optional<SpeechEvent> terminal;
  bool showing = true;
  while (auto line = helper.readLine()) {
    // Lines are still read after showing stops, so the helper's output is drained until it ends.
    if (!showing) continue;
    // A failed write ends the showing, as a false from the handler does.
    if (options.json) showing = out.write(*line + "\n");
    auto event = Wire::decode<SpeechEvent>(*line);
    if (event && event->isTerminal()) terminal = *event;
    if (showing && event && !options.json) showing = onEvent(*event);
    // Reached once: showing stays false and later lines are skipped above.
    if (!showing) stopHelper(helper);
  }
  return terminal;
}

int finish(HelperProcess& helper, const Options& options,
           const std::optional<SpeechEvent>& terminal, const Output& out, const std::string& path,
           const std::string& shown) {
  int status = reap(helper);
  // A lost output decides first, ahead of the interrupt and the helper's own result.
  if (out.failed()) return fail(out.error());
  if (stoppedByInterrupt()) return interruptedStatus();
  if (!terminal) {
    return fail("the speech helper ended without finishing (status " + std::to_string(status) +
                ")");
  }
  if (auto* f = std::get_if<SpeechEvent::Failed>(&terminal->value)) {
    // With --json the failure was already printed as a line; exit 1 either way.
    if (!options.json) fail(withFix(named(f->reason, path, shown), options));
    return 1;
  }
  if (terminal->is<SpeechEvent::Cancelled>()) {
    if (!options.json) fail("cancelled");
    return 1;
  }
  // A terminal event that is neither a failure nor a cancellation leaves the verdict to the
  // helper's exit status.
  return status == 0 ? 0 : 1;
}

void sayNoSpeech(const Options& options, const std::string& shown) {
  // On standard error, and only without --json.
  if (!options.json) {
    warn("no speech was heard in " + oneLine(shown));
  }
}

}  // namespace vorel::client
