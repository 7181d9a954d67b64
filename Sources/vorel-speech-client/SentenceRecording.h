// A sentence read at the microphone for enrolment: recorded until the reader stops (a pause
// after speech, Enter, or the longest a sentence is kept), at the model's rate.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "AudioInput.h"
#include "Stop.h"

namespace vorel::client {

// Tells the end of a reading from the levels of its blocks: once the loudest block so far was
// speech, a pause as long as EnrolConfig says, its blocks that far below the loudest.
class ReadingEnd {
 public:
  // Takes the next block's level; whether the pause after the speech is long enough.
  bool paused(double levelDbfs);

 private:
  double loudest_ = -100;
  double quietS_ = 0;
};

// The default microphone, or why there is none, said for enrolment.
std::expected<std::unique_ptr<AudioInput>, std::string> enrolMicrophone(const Stop& stop);

// A line typed at the terminal; nothing once stopped or at the end of input.
std::optional<std::string> readAnswer(const Stop& stop);

// The microphone until Enter, a pause after speech, the longest a sentence is kept, or the
// stop; at the model's rate, or why not.
std::expected<std::vector<std::int16_t>, std::string> recordSentence(const Stop& stop);

}  // namespace vorel::client
