// A live session's figures, each with its unit in its name: the audio it is sent, and how far
// behind that audio the recogniser may fall.
#pragma once

namespace vorel {

struct SessionConfig {
  // Signed 16-bit little-endian mono at 48000 frames a second: 96000 bytes are one second.
  static constexpr double inputRate = 48000;
  static constexpr double bytesPerSecond = inputRate * 2;
  // The session ends when the final results fall this far behind the speech fed (silence never
  // counts). A chunk quieter than this is silence for that rule.
  static constexpr double lagLimitSeconds = 60;
  static constexpr double speechAtLeastDbfs = -60;
  // Audio waiting to be converted, and converted audio waiting for the analyzer, each at most
  // this long: past it the sender is held back. Longer than the lag rule's minute, so that
  // speech the recogniser cannot keep up with still ends the session by that rule, while
  // silence sent faster than it is heard cannot grow the queues without bound.
  static constexpr double backlogSeconds = 120;
};

}  // namespace vorel
