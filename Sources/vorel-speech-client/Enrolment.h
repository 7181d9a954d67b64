// What the two ways of enrolling share: sentences read at the microphone (VoiceCommands) and
// recordings given with their texts (EnrolRecordings) are checked and kept the same way, then
// adapted to.
#pragma once

#include <filesystem>
#include <string>

#include "ModelFiles.h"

namespace vorel::client {

// Adapts the recogniser to the sentences kept in `folder`, and says what that did; the exit
// status.
int adaptAndSay(const std::string& locale, const linuxplatform::ModelFiles& general,
                const std::filesystem::path& folder);

// Checks and keeps the sentences of every NAME.<audio> beside NAME.txt in `directory`, then
// adapts to what is kept; the exit status.
int enrolRecordings(const std::string& directory, const std::string& locale,
                    const linuxplatform::ModelFiles& general, const std::filesystem::path& folder);

}  // namespace vorel::client
