// The commands of one answer: platform, locales and status.
#include <cstdio>

#include "Commands.h"
#include "Locales.h"
#include "PersonalModel.h"
#include "Reasons.h"
#include "Requests.h"
#include "VoiceAdaptation.h"
#include "VoiceFolder.h"

namespace vorel::client {

// The callback only chooses the exit status when --json is given: 0 when the helper's floor is
// met, 1 when it is not.
int platform(const Options& options) {
  return ask(options, request("platform"), [&](const std::string& line) {
    auto status = Wire::decode<PlatformStatus>(line);
    if (!status) return fail("the speech helper's answer was not understood: " + line);
    // The helper names the level of its speech services in the form of an operating system
    // version, which is what the journaling application compares with its floor.
    std::string level = status->osVersion;
    // A leading "macOS " is dropped so the level reads as a bare version: "macOS 14.2" is shown as
    // "14.2".
    if (level.starts_with("macOS ")) level = level.substr(6);
    if (status->floorMet) {
      if (options.json) return 0;
      // What serves speech here: the recogniser, and the languages it has models for.
      std::string models;
      // Only locales the model store offers that are also installed are named; with none, the
      // install hint is shown instead.
      for (const auto& locale : modelStore().offeredLocales()) {
        if (installed(locale)) models += (models.empty() ? "" : ", ") + locale;
      }
      print("Speech is available: the PocketSphinx recogniser, " +
            (models.empty() ? std::string("with no speech model installed (vorel-speech-client "
                                          "install LOCALE)")
                            : "with the speech models of " + models) +
            ".\n");
      return 0;
    }
    if (options.json) return 1;
    print("Speech is not available: the speech services level " + level +
          " is below the level speech needs.\n");
    return 1;
  });
}

int locales(const Options& options) {
  reportCatalogProblems();
  return ask(options, request("locales"), [&](const std::string& line) {
    auto list = Wire::decode<LocalesLine>(line);
    if (!list) return fail("the speech helper's answer was not understood: " + line);
    // An empty list exits 1, with or without --json.
    if (list->locales.empty()) {
      if (!options.json) print("No locales: speech recognition is not available.\n");
      return 1;
    }
    if (options.json) return 0;
    std::string text;
    for (const auto& l : list->locales) {
      // Each locale in the helper's order, marked when its model is installed: "en-US (installed),
      // fr-FR".
      text += (text.empty() ? "" : ", ") + l + (installed(l) ? " (installed)" : "");
    }
    print(text + "\n");
    return 0;
  });
}

int status(const Options& options) {
  reportCatalogProblems();
  const std::string& locale = options.arguments.at(0);
  return ask(options, request("asset-state", locale), [&](const std::string& line) {
    auto state = Wire::decode<AssetState>(line);
    if (!state) return fail("the speech helper's answer was not understood: " + line);
    // A Failed or Unsupported state exits 1 and any other state 0; nothing printed below changes
    // that status.
    int result = state->is<AssetState::Failed>() || state->is<AssetState::Unsupported>() ? 1 : 0;
    if (options.json) return result;
    print(describe(locale, *state) + "\n");
    const auto& store = modelStore();
    // The locale is matched to one the store offers, or used as given when none matches; without
    // an installed model only the helper's description is printed.
    auto named = linuxplatform::equivalentLocale(locale, store.offeredLocales()).value_or(locale);
    auto general = store.installedModel(named);
    if (!general) return result;
    // The voice, and what is learnt, without learning anything.
    if (auto voice = voiceStatus(named, *general); !voice.empty()) print(voice + "\n");
    if (auto missing = linuxplatform::missingAdaptationTools(); !missing.empty()) {
      print(named + ": " + missing + "\n");
    }
    // Building::never reads what is learnt without starting a build, so status shows the learnt
    // text but never builds it.
    auto personal = linuxplatform::withPersonalWords(
        store, named, *general, {linuxplatform::LearnOptions::Building::never});
    const auto& text = personal.text;
    if (text.words() == 0) return result;
    std::string words = counted(text.words(), "word", "words") + " of your writing";
    std::string files = counted(text.files.size(), "file", "files");
    // Three cases: the learnt model is current, it is being built, or it is not learnt and the
    // problem is said.
    if (personal.current) {
      print(locale + ": " + words + " learnt, from " + files + "\n");
    } else if (personal.building) {
      print(locale + ": " + words + " being learnt, from " + files + "\n");
    } else {
      print(locale + ": " + words + " not learnt: " + personal.problem + "\n");
    }
    return result;
  });
}

}  // namespace vorel::client
