// enrol, forget --voice and what status says of the voice: the recogniser adapted to the way its
// user speaks, from sentences they read to it once at the microphone (EnrolRecordings: or from
// recordings with their texts).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "AudioInput.h"
#include "Commands.h"
#include "EnrolConfig.h"
#include "EnrolPrompts.h"
#include "Enrolment.h"
#include "Interrupt.h"
#include "Output.h"
#include "Reasons.h"
#include "Requests.h"
#include "SentenceRecording.h"
#include "Terminal.h"
#include "VoiceAdaptation.h"
#include "VoiceChecker.h"
#include "VoiceFolder.h"

namespace vorel::client {
namespace {

namespace fs = std::filesystem;
using linuxplatform::ModelFiles;

// Names the prompt at a zero-based index with one-based, two-digit numbering (index 0 gives
// "prompt-01"). These names are what the kept set is matched against and what the service keeps
// recordings under, so the format must stay stable between runs.
std::string promptName(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "prompt-%02zu", index + 1);
  return name;
}

// Formats seconds as minutes with one decimal, so 90 seconds gives "1.5 minutes". The singular is
// chosen only when the formatted text is exactly "1.0".
std::string minutes(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds / 60);
  return std::string(text) + (std::string(text) == "1.0" ? " minute" : " minutes");
}

// Shows prompts one at a time and records each reading. Every recording goes to the sentence
// service, which either keeps it or gives a reason. Once enough sentences are kept, the service is
// ended and the voice is adapted.
int enrolAtTheMicrophone(const std::string& locale, const ModelFiles& general,
                         const fs::path& folder) {
  // The Enter, s, r and q answers are read from standard input, so it must be a terminal.
  if (!isTerminal(STDIN_FILENO)) {
    return fail(
        "enrol asks you to read sentences at a terminal; to enrol from recordings, give "
        "--recordings DIR");
  }
  auto prompts = enrolPrompts(locale);
  if (prompts.empty()) {
    return fail("there are no sentences to read for " + locale +
                "; enrol from recordings of your own with --recordings DIR");
  }
  // Sentences kept by an earlier run count here, so enrolling again resumes instead of starting
  // over.
  auto voice = linuxplatform::voiceFor(folder, general);
  std::set<std::string> kept;
  for (const auto& sentence : voice.sentences) kept.insert(sentence.name);
  if (kept.size() >= linuxplatform::mostVoiceSentences) {
    // No room for more: what is kept is adapted to, if it is not yet.
    note(counted(kept.size(), "sentence is", "sentences are") +
         " kept, the most there is room for (forget --voice to start again).");
    // Adapting again is skipped only when an adaptation exists and is current for the sentences
    // kept.
    if (voice.adaptation && voice.current) {
      print(locale + ": the recogniser is adapted to them already.\n");
      return 0;
    }
    return adaptAndSay(locale, general, folder);
  }
  Stop& stop = stopOfInput();
  // Whether there is a microphone to read to, before a sentence is shown.
  if (auto microphone = enrolMicrophone(stop); !microphone) {
    return stop.raised() ? interruptedStatus() : fail(microphone.error());
  }
  // Below the wanted count, the target is that count; at or past it, every prompt is offered.
  // Either way the target is capped at the most sentences there is room for.
  std::size_t wanted = kept.size() < linuxplatform::EnrolConfig::sentencesWanted
                           ? linuxplatform::EnrolConfig::sentencesWanted
                           : prompts.size();
  wanted = std::min(wanted, linuxplatform::mostVoiceSentences);
  auto service = SentenceService::start(general, folder);
  if (!service) return fail(service.error());
  note(
      "Read each sentence aloud as you would dictate, in a quiet place. A recording ends when "
      "you pause, or at Enter.");
  std::optional<std::size_t> last;  // the prompt read last, which r reads again
  std::size_t next = 0;
  bool stopped = false;
  while (kept.size() < wanted) {
    while (next < prompts.size() && kept.count(promptName(next))) ++next;
    // Running out of prompts ends the loop even when fewer than `wanted` are kept.
    if (next >= prompts.size()) break;
    std::size_t index = next;
    // The shown position is capped at `wanted`, so the counter never reads past its total.
    note("\n" + std::to_string(std::min(kept.size() + 1, wanted)) + " of " +
         std::to_string(wanted) + ": " + prompts[index]);
    note("Enter: record it   s: skip it   r: record the last one again   q: stop here");
    auto answer = readAnswer(stop);
    // A failed read is treated like a stop: the loop ends and the kept sentences are reported.
    if (!answer) {
      stopped = true;
      break;
    }
    if (*answer == "q") break;
    if (*answer == "s") {
      ++next;
      continue;
    }
    // Re-recording uses the name of the last kept prompt, so a new kept recording replaces that
    // sentence rather than adding one. `next` stays where it was.
    if (*answer == "r") {
      if (!last) {
        note("There is no sentence read yet to record again.");
        continue;
      }
      index = *last;
      note("Again: " + prompts[index]);
    } else if (!answer->empty()) {
      note("Press Enter to record, or s, r or q.");
      continue;
    }
    auto samples = recordSentence(stop);
    if (!samples) {
      if (stop.raised()) {
        stopped = true;
        break;
      }
      return fail(samples.error());
    }
    auto checked = service->check(promptName(index), prompts[index], *samples, stop);
    if (!checked) {
      if (stop.raised()) {
        stopped = true;
        break;
      }
      return fail(checked.error());
    }
    // After a rejection `next` is unchanged, so the same prompt is shown again.
    if (!checked->kept) {
      note("Not kept: " + checked->reason + ". Once more, please.");
      continue;
    }
    note("Kept.");
    kept.insert(promptName(index));
    last = index;
    // `next` advances only when the kept sentence was the current prompt; after an r it stays on
    // the unread prompt.
    if (index == next) ++next;
  }
  // Every path that leaves the loop ends the service before adapting, including a stop. Sentences
  // it finished checking after the stop are counted too.
  for (const auto& name : service->end()) kept.insert(name);
  std::size_t count = kept.size();
  if (stopped || interrupted()) {
    warn("stopped; " + counted(count, "sentence is", "sentences are") +
         " kept: enrol again to go on from there");
    // An interrupt gives the interrupted status; other stops, such as a failed answer read, give
    // 1.
    return interrupted() ? interruptedStatus() : 1;
  }
  // Too few sentences to adapt is not a failure: the run exits 0 and the sentences stay for the
  // next run.
  if (count < linuxplatform::fewestVoiceSentences) {
    note(counted(count, "sentence is", "sentences are") + " kept; " +
         std::to_string(linuxplatform::fewestVoiceSentences) +
         " are needed to adapt: enrol again to go on");
    return 0;
  }
  return adaptAndSay(locale, general, folder);
}

}  // namespace

// What adapting did, for people; the exit status.
int adaptAndSay(const std::string& locale, const ModelFiles& general, const fs::path& folder) {
  // The status line holds the message while adapting runs. When standard error is not a terminal,
  // the message is also written as a plain note.
  StatusLine line;
  line.show("Adapting the recogniser to your voice\u2026");
  if (!isTerminal(STDERR_FILENO)) note("Adapting the recogniser to your voice\u2026");
  auto adapted = adaptVoice(general, folder, stopOfInput());
  line.clear();
  if (!adapted) {
    if (interrupted()) {
      warn("stopped; your sentences are kept, and enrol adapts to them when next run");
      return interruptedStatus();
    }
    std::error_code error;
    if (!fs::exists(folder, error)) return fail(adapted.error());  // forgotten meanwhile
    return fail("your sentences are kept, but adapting to them failed: " + adapted.error());
  }
  std::string heard;
  // The held-out comparison is added only when the adaptation held words out of its estimate.
  if (adapted->heldOutWords > 0) {
    heard = " Of " + counted(adapted->heldOutWords, "word", "words") +
            " in your sentences held out of the estimate, " +
            counted(adapted->errorsAfter, "was", "were") + " heard wrong, against " +
            std::to_string(adapted->errorsBefore) + " without adapting.";
  }
  std::string from = counted(adapted->sentences, "sentence", "sentences") + ", " +
                     minutes(adapted->seconds) + " of speech";
  // The method "none" means adapting did not improve recognition, so the recogniser is reported as
  // left unchanged.
  if (adapted->method == "none") {
    print(locale + ": your voice is heard as well without adapting the recogniser (" + from +
          "), so it is left as it is." + heard + "\n");
  } else {
    print(locale + ": the recogniser is adapted to your voice (" + from + ")." + heard + "\n");
  }
  return 0;
}

// Describes the kept voice for status. The result is empty when no sentence is kept and nothing is
// wrong with the voice.
std::string voiceStatus(const std::string& locale, const ModelFiles& general) {
  auto voice = linuxplatform::voiceFor(modelStore().voiceFolder(locale), general);
  const auto& adaptation = voice.adaptation;
  std::string kept =
      counted(voice.sentences.size(), "sentence", "sentences") + ", " + minutes(voice.seconds());
  if (!adaptation) {
    if (!voice.problem.empty()) return locale + ": your voice is not used: " + voice.problem;
    if (voice.sentences.empty()) return "";
    return locale + ": your voice: " + kept + " kept, not adapted yet (enrol to go on)";
  }
  std::string from =
      counted(adaptation->sentences, "sentence", "sentences") + ", " + minutes(adaptation->seconds);
  std::string line = adaptation->method == "none"
                         ? locale + ": your voice is heard as well without adapting (" + from + ")"
                         : locale + ": adapted to your voice: " + from;
  // An adaptation that is not current was made from fewer sentences than are kept now.
  if (!voice.current) {
    line += "; " + counted(voice.sentences.size(), "sentence is", "sentences are") +
            " kept now (enrol to adapt to them all)";
  }
  return line;
}

int forgetVoice(const std::string& locale) {
  fs::path folder = modelStore().voiceFolder(locale);
  // A missing home folder becomes an empty error, which the check below reports as nothing kept.
  auto opened = folder.empty() ? std::unexpected(std::string())
                               : linuxplatform::VoiceFolder::open(folder, false);
  std::error_code error;
  if (!opened) {
    // symlink_status counts a dangling link as existing, so only a truly absent folder reports
    // that nothing is kept.
    if (folder.empty() || !fs::exists(fs::symlink_status(folder, error))) {
      print("Nothing of your voice is kept for " + locale + ".\n");
      return 0;
    }
    return fail(opened.error());
  }
  if (auto removed = opened->removeAll(); !removed) return fail(removed.error());
  print("Forgot your voice for " + locale + ".\n");
  return 0;
}

// Checks run in order: locale, installed model, voice folder, then the adaptation tools. So a
// failure is reported before any recording is made or read.
int enrol(const Options& options) {
  auto chosen = storeLocale(options);
  if (!chosen) return chosen.error();
  const std::string& locale = *chosen;
  const auto& store = modelStore();
  auto general = store.installedModel(locale);
  if (!general) {
    return fail(locale + " has no model installed (vorel-speech-client install " + locale + ")");
  }
  fs::path folder = store.voiceFolder(locale);
  if (folder.empty()) return fail("there is no home folder to keep your voice in");
  // Said before anything is read: the adaptation at the end needs them.
  if (auto missing = linuxplatform::missingAdaptationTools(); !missing.empty())
    return fail(missing);
  // Without --recordings, sentences are read at the microphone; with it, they come from the given
  // recordings.
  if (options.recordings.empty()) return enrolAtTheMicrophone(locale, *general, folder);
  return enrolRecordings(options.recordings, locale, *general, folder);
}

}  // namespace vorel::client
