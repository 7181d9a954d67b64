// learn, learn --list and forget: the writer's own text for a locale, kept, learnt, shown and
// forgotten.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <expected>
#include <filesystem>

#include "Commands.h"
#include "Interrupt.h"
#include "Locales.h"
#include "PersonalModel.h"
#include "PersonalText.h"
#include "Reasons.h"
#include "Requests.h"
#include "StandardInput.h"
#include "TextFolder.h"

namespace vorel::client {
namespace {

namespace fs = std::filesystem;

// A file's text (or standard input's, for "-"), at most the 20 MB learnt; or why not.
std::expected<std::string, std::string> readText(const std::string& path) {
  std::string shown = path == "-" ? "standard input" : path;
  // "-" means standard input; a closed one or a terminal is refused before anything is read.
  if (path == "-" && standardInputWasClosed()) return std::unexpected(shown + " is closed");
  if (path == "-" && ::isatty(STDIN_FILENO)) {
    return std::unexpected(std::string("standard input is a terminal: pipe text into it"));
  }
  // Standard input is duplicated so that closing fd at the end leaves standard input itself open.
  int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot read " + shown + ": " + std::strerror(errno));
  std::string text;
  std::array<char, 65536> buffer;
  std::string problem;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, unless Ctrl-C interrupted the program, when the
    // read ends as "stopped".
    if (n < 0 && errno == EINTR && !interrupted()) continue;
    if (n < 0) {
      problem = interrupted() ? "stopped" : "cannot read " + shown + ": " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    // Checked after each chunk, so reading ends at the first chunk past the limit rather than
    // reading a large file whole.
    if (text.size() > linuxplatform::largestText) {
      problem = shown + " holds more than the 20 MB of text that is learnt";
      break;
    }
  }
  ::close(fd);
  if (!problem.empty()) return std::unexpected(problem);
  // notText gives the reason when the bytes are not acceptable text; this inner problem shadows
  // the outer one.
  if (auto problem = linuxplatform::notText(text)) {
    return std::unexpected("cannot learn " + shown + ": " + *problem);
  }
  return text;
}

// The name a text is kept under: its file's name, or for standard input one of its moment.
std::string keptName(const std::string& path) {
  // Standard input's name is its local time to the second, as year-month-day-hourminutesecond, so
  // two texts piped within the same second ask for the same name.
  if (path != "-") return linuxplatform::textNameFor(path);
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", std::localtime(&now));
  return std::string("standard-input-") + stamp + ".txt";
}

// How many words a text holds, and the "words" left out as longer than any word, for people.
std::string wordsLine(std::size_t words, std::size_t tooLong) {
  std::string line = counted(words, "word", "words");
  if (tooLong > 0) {
    line += " (" + counted(tooLong, "string of letters", "strings of letters") + " longer than " +
            std::to_string(linuxplatform::longestWord) + " bytes left out: no word is that long)";
  }
  return line;
}

// What keeping a text did, for people.
std::string keptLine(const std::string& path, const linuxplatform::TextFolder::KeptText& kept,
                     const std::string& wanted, const std::string& count) {
  using Kept = linuxplatform::TextFolder::Kept;
  std::string shown = path == "-" ? "standard input" : path;
  // Kept::added falls through to below: the text is kept under the name wanted, or under another
  // when that one was taken.
  switch (kept.how) {
    case Kept::unchanged:
      return shown + " is kept already as " + kept.name + ": " + count;
    case Kept::replaced:
      return "Kept " + kept.name + ": " + count + " (it holds the whole of the " + kept.name +
             " kept before, which it replaces)";
    case Kept::relearnt:
      return "Kept " + shown + " as " + kept.name + ": " + count +
             " (learnt from it before: it replaces what was kept of it then)";
    case Kept::added:
      break;
  }
  if (kept.name == wanted) return "Kept " + kept.name + ": " + count;
  return "Kept " + shown + " as " + kept.name + ": " + count + " (another text is kept as " +
         wanted + ")";
}

// Builds what is learnt for the locale, when its model is installed, and says so.
int showLearnt(const std::string& locale, bool listing) {
  // With the model installed, what is learnt is built now and Ctrl-C can stop the build through
  // the stop descriptor; without one, only the kept text is read so that its words can be counted.
  const auto& store = modelStore();
  auto general = store.installedModel(locale);
  linuxplatform::PersonalModel personal;
  if (general) {
    // Built here, while the writer waits; Ctrl-C stops the build and leaves nothing behind.
    personal =
        linuxplatform::withPersonalWords(store, locale, *general, {.stop = stopOfInput().fd()});
    if (interrupted()) {
      fail("stopped; your text is kept, and learnt when next used");
      return interruptedStatus();
    }
  } else {
    personal.text = linuxplatform::readPersonalText(store.personalTextFolder(locale));
  }
  for (const auto& skipped : personal.text.skipped) {
    warn("skipped " + skipped);
  }
  const auto& text = personal.text;
  if (text.files.empty()) {
    print("Nothing is learnt for " + locale + ".\n");
    return 0;
  }
  std::string line = locale + ": " + counted(text.words(), "word", "words") + " of your writing";
  // New words are counted only when the text was learnt into the model.
  if (personal.learnt) {
    line += ", " + counted(personal.newWords.size(), "word", "words") + " new to the recogniser";
  }
  print(line + "\n");
  if (listing) {
    for (const auto& file : text.files) {
      std::string name = file.name;
      // Names are padded to 40 columns so the word counts line up; longer names are left whole.
      name.resize(std::max<std::size_t>(name.size(), 40), ' ');
      print("  " + name + " " + wordsLine(file.words, file.tooLong) + "\n");
    }
    if (!personal.newWords.empty()) {
      std::string words;
      for (const auto& word : personal.newWords) words += (words.empty() ? "" : ", ") + word;
      print("new words: " + words + "\n");
    }
  }
  if (!general) {
    warn(locale +
         " has no model installed: your text is learnt once it is (vorel-speech-client install " +
         locale + ")");
    return 0;
  }
  // A problem fails the command only when nothing was learnt; with the text learnt, a problem is
  // not reported.
  if (!personal.learnt && !personal.problem.empty()) {
    return fail("your text is kept, but " + personal.problem);
  }
  return 0;
}

}  // namespace

int learn(const Options& options) {
  auto chosen = storeLocale(options);
  if (!chosen) return chosen.error();
  const std::string& locale = *chosen;
  fs::path folder = modelStore().personalTextFolder(locale);
  if (folder.empty()) return fail("there is no home folder to keep your text in");
  // Every text is read before any is kept.
  std::vector<std::pair<std::string, std::string>> texts;  // path, text
  // An unreadable file ends the command before the folder is opened, so nothing is kept from a
  // partly read list.
  for (const auto& path : options.arguments) {
    auto text = readText(path);
    if (!text) return interrupted() ? interruptedStatus() : fail(text.error());
    texts.emplace_back(path, std::move(*text));
  }
  auto opened = linuxplatform::TextFolder::open(folder, true);
  if (!opened) return fail(opened.error());
  for (const auto& [path, text] : texts) {
    std::string name = keptName(path);
    // Where a file's text came from, so that the file learnt again replaces it.
    std::error_code error;
    // The source is the file's absolute path with symbolic links resolved as far as they exist;
    // when that fails, or for standard input, the text is kept with no source.
    std::string source =
        path == "-" ? "" : fs::weakly_canonical(fs::absolute(path), error).string();
    auto kept = opened->keep(name, text, error ? "" : source);
    if (!kept) return fail(kept.error());
    // The tally serves only the message: the words written and the strings too long to be words.
    linuxplatform::TextTally tally;
    linuxplatform::sentencesOf(text, nullptr, &tally);
    note(oneLine(keptLine(path, *kept, name, wordsLine(tally.written, tally.tooLong))));
  }
  // Learning ends by building what is learnt and showing the counts, as learn --list does without
  // the file list.
  return showLearnt(locale, false);
}

int learnt(const Options& options) {
  auto chosen = storeLocale(options);
  if (!chosen) return chosen.error();
  return showLearnt(*chosen, true);
}

int forget(const Options& options) {
  auto chosen = storeLocale(options);
  if (!chosen) return chosen.error();
  const std::string& locale = *chosen;
  // forget --voice leaves the text alone and forgets only the voice.
  if (options.voice) return forgetVoice(locale);
  const auto& store = modelStore();
  fs::path folder = store.personalTextFolder(locale);
  auto text = linuxplatform::readPersonalText(folder);
  std::vector<std::string> names;
  // With no names given, every kept file is forgotten.
  if (options.arguments.empty()) {
    for (const auto& file : text.files) names.push_back(file.name);
  } else {
    for (const auto& name : options.arguments) {
      bool known = std::any_of(text.files.begin(), text.files.end(),
                               [&](const auto& file) { return file.name == name; });
      // An unknown name fails the command before anything is removed; a name given twice is
      // removed once.
      if (!known) return fail(name + " is not learnt for " + locale + " (see learn --list)");
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  if (names.empty()) {
    print("Nothing is learnt for " + locale + ".\n");
    return 0;
  }
  auto opened = linuxplatform::TextFolder::open(folder, false);
  if (!opened) return fail(opened.error());
  for (const auto& name : names) {
    // Removal stops at the first failure; the files removed before it stay removed.
    if (auto removed = opened->remove(name); !removed) return fail(removed.error());
  }
  // What was built from the text goes too; what remains is learnt again when next used.
  std::error_code error;
  // The error is ignored, so a locale with nothing built is not a failure.
  fs::remove_all(store.personalModelFolder(locale), error);
  print("Forgot " + counted(names.size(), "file", "files") + " for " + locale + ".\n");
  return 0;
}

}  // namespace vorel::client
