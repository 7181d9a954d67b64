// The client's commands: each starts the helper, sends one request and shows what it says.
// Each family of commands has a file of its own (InfoCommands, InstallCommand,
// TranscribeCommands, DictateCommand, LearnCommands).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ClientFormat.h"
#include "ModelFiles.h"

namespace vorel::client {

struct Options {
  std::string helper;
  std::string command;
  std::vector<std::string> arguments;
  std::optional<std::string> locale;
  Format format = Format::text;
  CueLayout layout;
  std::string outputFile;    // standard output when empty or "-"
  std::string outputFolder;  // transcribe: each transcript into it, named for its recording
  std::string recordings;    // enrol: a folder of recordings with their texts
  bool json = false;
  bool realtime = false;
  bool verbose = false;  // transcribe: say what each recording is heard through
  bool list = false;
  bool voice = false;  // forget: the voice rather than the text
  bool help = false;
  bool version = false;

  bool toFile() const { return !outputFile.empty() && outputFile != "-"; }
};

int platform(const Options& options);
int locales(const Options& options);
int status(const Options& options);
int install(const Options& options);
int transcribe(const Options& options);
// Several files: text and txt on standard output, each under a "==> FILE <==" line; other
// formats into a file beside each audio file, named for the format (talk.wav: talk.srt). With
// an output folder, every format into a file there (talk.wav: DIR/talk.txt), one file or many.
int transcribeEach(const Options& options);
int dictate(const Options& options);
// The writer's own text for a locale: kept, shown, forgotten.
int learn(const Options& options);
int learnt(const Options& options);
int forget(const Options& options);
// The recogniser adapted to the user's voice: sentences read at the microphone, or recordings
// with their texts (--recordings); forgotten by forget --voice.
int enrol(const Options& options);
int forgetVoice(const std::string& locale);
// What status says of the voice kept for a locale; nothing when none is.
std::string voiceStatus(const std::string& locale, const linuxplatform::ModelFiles& general);

}  // namespace vorel::client
