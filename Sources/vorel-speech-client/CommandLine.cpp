/*
 * Turns the program's arguments into Options and checks that they go together. optionTable
 * declares the commands, taken from the help texts, and the options each command accepts;
 * readCommandLine splits the arguments by that table. parseCommandLine then reads each option's
 * value in turn, infers a format from an output file's name, and rejects combinations that
 * contradict each other. Every failure is reported through usage, and its exit status is returned
 * as the error.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ClientHelp.h"
#include "OptionTable.h"

namespace vorel::client {

namespace {

using commandline::OptionRule;

commandline::OptionTable optionTable() {
  commandline::OptionTable table;
  for (const auto& [name, text] : helpTexts) {
    if (!name.empty()) table.verbs.push_back(name);
  }
  // Each rule gives an option, whether it takes a value (each one marked true is read as a value
  // below), and the commands it belongs to.
  table.options = {
      {"--helper", true, {}},
      {"--json", false, {}},
      {"--locale", true, {"transcribe", "dictate", "learn", "forget", "enrol"}},
      {"--list", false, {"learn"}},
      {"--recordings", true, {"enrol"}},
      {"--voice", false, {"forget"}},
      {"--format", true, {"transcribe"}},
      {"--max-line-width", true, {"transcribe"}},
      {"--max-duration", true, {"transcribe"}},
      {"--output", true, {"transcribe"}},
      {"--output-dir", true, {"transcribe"}},
      {"--realtime", false, {"dictate"}},
      {"--verbose", false, {"transcribe"}},
  };
  table.shortNames = {{'o', "--output"}};
  return table;
}

std::string lowercase(std::string text) {
  for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// A positive number no larger than `most`, or nothing.
std::optional<double> positiveNumber(const std::string& text, double most) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  // Rejects empty text, anything after the number ("7s"), an out-of-range value, zero, a negative,
  // NaN (which fails value > 0) and anything above most; strtod does skip leading blanks.
  if (text.empty() || *end != '\0' || errno != 0 || !(value > 0) || value > most) {
    return std::nullopt;
  }
  return value;
}

// The format a file's name asks for ("notes.srt"), if any.
std::optional<Format> formatOfName(const std::string& path) {
  // extension() keeps the dot and is empty when there is none, so fewer than two characters means
  // no format; "Talk.SRT" gives srt, and "talk.mp4" gives nothing.
  auto extension = lowercase(std::filesystem::path(path).extension().string());
  if (extension.size() < 2) return std::nullopt;
  return formatNamed(extension.substr(1));
}

}  // namespace

std::expected<Options, int> parseCommandLine(const std::vector<std::string>& args) {
  auto line = commandline::readCommandLine(args, optionTable());
  if (!line) return std::unexpected(usage(line.error().verb, line.error().problem));
  Options options;
  options.command = line->verb;
  options.arguments = line->arguments;
  options.help = line->help;
  options.version = line->version;
  // Help and version need no further checks, so options that would otherwise clash are not
  // reported alongside them.
  if (options.help || options.version) return options;
  bool layoutGiven = false;
  bool formatGiven = false;
  // An option given twice is read twice, and the later value replaces the earlier one.
  for (const auto& [name, value] : line->options) {
    if (name == "--helper") {
      options.helper = value;
    } else if (name == "--json") {
      options.json = true;
    } else if (name == "--locale") {
      options.locale = value;
    } else if (name == "--format") {
      auto format = formatNamed(lowercase(value));
      if (!format) {
        return std::unexpected(usage(
            options.command, commandline::withSuggestion("unknown format " + value, value,
                                                         {"text", "txt", "srt", "vtt", "json"})));
      }
      options.format = *format;
      formatGiven = true;
    } else if (name == "--max-line-width") {
      auto width = positiveNumber(value, 1000);
      // A whole number from 1 to 1000: "42.0" passes as 42, and "42.5" fails.
      if (!width || *width != static_cast<int>(*width)) {
        return std::unexpected(
            usage(options.command, "--max-line-width takes a whole number of characters"));
      }
      options.layout.maxLineWidth = static_cast<int>(*width);
      layoutGiven = true;
    } else if (name == "--max-duration") {
      auto seconds = positiveNumber(value, 3600);
      // Accepts 0.5 to 3600 seconds, stored in milliseconds with any fraction of a millisecond
      // dropped: 7.5 gives 7500.
      if (!seconds || *seconds < 0.5) {
        return std::unexpected(
            usage(options.command, "--max-duration takes seconds, at least 0.5"));
      }
      options.layout.maxDurationMs = static_cast<std::uint64_t>(*seconds * 1000);
      layoutGiven = true;
    } else if (name == "--output") {
      if (value.empty()) return std::unexpected(usage(options.command, "-o needs a file name"));
      options.outputFile = value;
    } else if (name == "--output-dir") {
      if (value.empty())
        return std::unexpected(usage(options.command, "--output-dir needs a folder"));
      options.outputFolder = value;
    } else if (name == "--verbose") {
      options.verbose = true;
    } else if (name == "--realtime") {
      options.realtime = true;
    } else if (name == "--list") {
      options.list = true;
    } else if (name == "--recordings") {
      if (value.empty())
        return std::unexpected(usage(options.command, "--recordings needs a folder"));
      options.recordings = value;
    } else if (name == "--voice") {
      options.voice = true;
    }
  }
  // "-o notes.srt" asks for subtitles unless a format is given.
  if (!formatGiven && options.toFile()) {
    if (auto format = formatOfName(options.outputFile)) options.format = *format;
  }
  if (!options.outputFolder.empty()) {
    if (!options.outputFile.empty()) {
      return std::unexpected(usage(options.command, "-o and --output-dir: give one of them"));
    }
    // A folder of documents: each the text alone, unless a format is given.
    if (!formatGiven) options.format = Format::txt;
  }
  // This is checked after the format is settled, so -o talk.srt with --max-duration passes even
  // without --format.
  if (layoutGiven && options.format != Format::srt && options.format != Format::vtt) {
    return std::unexpected(usage(options.command, "cue layout options apply to srt and vtt"));
  }
  // --json forwards the helper's own lines, which leaves no place for a cue layout, an output file
  // or an output folder.
  if (options.json && (layoutGiven || options.toFile() || !options.outputFolder.empty())) {
    return std::unexpected(usage(options.command, "--json prints the helper's lines unchanged"));
  }
  return options;
}

}  // namespace vorel::client
