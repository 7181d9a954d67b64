// The model checker's runs for the writer's text (see PersonalModel): a build in a scratch folder,
// waited for and bounded in time, and a learner started on its own.
#pragma once

#include <filesystem>
#include <string>

#include "ModelFiles.h"
#include "PersonalText.h"

namespace vorel::linuxplatform {

// How one build in a scratch folder of its own went: done, or why not, and whether that reason
// is the text's own (and so will not change when tried again).
struct BuildOutcome {
  bool built = false;
  bool stopped = false;
  bool textChanged = false;
  bool textsOwnFault = false;
  std::string reason;  // why it was not built, for people
};

// Builds the model of `text` (read from `textFolder`) into `scratch` with the model checker,
// waiting for it until its time bound or until `stop` (a descriptor; -1 for none) is readable.
BuildOutcome buildInScratch(const std::filesystem::path& textFolder, const PersonalText& text,
                            const std::filesystem::path& scratch, const ModelFiles& general,
                            const std::string& locale, int stop);

// Starts the model checker learning the text on its own, in a session of its own: it outlives
// this process and bounds its own time.
std::expected<void, std::string> startLearner(const std::filesystem::path& textFolder,
                                              const std::filesystem::path& builds,
                                              const std::string& locale, const ModelFiles& general);

}  // namespace vorel::linuxplatform
