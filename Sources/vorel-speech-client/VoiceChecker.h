// The model checker's voice work, for enrol: its sentence service, which checks each recording
// and keeps it when it is the sentence, and the adaptation of the model to what is kept. Both
// run in the checker's process (the recogniser and SphinxTrain's programs), which ends with the
// client.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ModelFiles.h"
#include "Stop.h"
#include "VoiceAdaptation.h"

namespace vorel::client {

class SentenceService {
 public:
  // Starts the service for the voice kept in `folder`; it loads the model while the first
  // sentence is recorded.
  static std::expected<SentenceService, std::string> start(const linuxplatform::ModelFiles& general,
                                                           const std::filesystem::path& folder);

  struct Answer {
    bool kept = false;
    std::string reason;  // why not, for people
  };
  // Hands over a recording (16 kHz mono) of `text`, kept under `name` when it is the sentence;
  // the answer, or why the service failed ("stopped" once `stop` is raised).
  std::expected<Answer, std::string> check(const std::string& name, const std::string& text,
                                           std::span<const std::int16_t> samples, const Stop& stop);
  // Ends the service (it ends at the end of its input), before the adaptation needs the memory.
  // The names of the sentences it kept that were not answered yet (a check stopped while the
  // service went on with it).
  std::vector<std::string> end();

 private:
  explicit SentenceService(ChildProcess child) : child_(std::move(child)) {}
  // The next whole answer line read, parsed (discarded when it is not JSON), if there is one.
  std::optional<nlohmann::json> takeAnswer();
  ChildProcess child_;
  std::string read_;  // what the service said past its last answer
};

// Adapts the model to the sentences kept in `folder`; what was adapted, or why not ("stopped"
// once `stop` is raised).
std::expected<linuxplatform::VoiceAdaptation, std::string> adaptVoice(
    const linuxplatform::ModelFiles& general, const std::filesystem::path& folder,
    const Stop& stop);

}  // namespace vorel::client
