// How wide the channel a recording came through is. A telephone line, a headset in its call
// profile, a voice memo at 8 kHz, an old recording: the speech holds next to nothing above about
// 4 kHz, whatever the rate of the file or stream that carries it, and the general model (trained
// on wideband speech) hears it badly. The meter measures how much of the speech's energy lies
// above that band.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ListenConfig.h"

namespace vorel::linuxplatform {

enum class AudioChannel { wideband, narrowband };

// How the channel is said to people: "narrowband audio (telephone or headset)", "wideband audio".
const char* describe(AudioChannel channel);

class BandwidthMeter {
 public:
  BandwidthMeter();
  // More audio at the recogniser's rate.
  void add(std::span<const std::int16_t> samples);
  // The energy above 5 kHz of the loudest blocks (speech, as the noise gauge takes them) against
  // all their energy, in dB; nothing before a block stands above silence.
  std::optional<double> highBandDb() const;
  // How much of the audio so far was measured as speech, in seconds.
  double speechSeconds() const;
  // The channel the audio so far came through: narrowband where the high band is below
  // narrowbandBelowDb; wideband when nothing is known yet.
  AudioChannel channel() const;
  // Seconds of audio measured.
  double seconds() const;

  // Debian's real recordings measured -7 to -32 dB as they are, through MP3, a room or noise;
  // at 8 kHz -61 to -82, through GSM -44 to -50 (the TIMIT sentence -40). Voices with little
  // above 5 kHz straddle it: flite's awb measured -37 to -49 by sentence.
  static constexpr double narrowbandBelowDb = -42;
  // A file is judged on its first seconds (the helper holds them until then).
  static constexpr double fileJudgedSeconds = 30;
  // Blocks within this of the loudest tenth are speech.
  static constexpr double speechWithinDb = 25;

 private:
  static constexpr int blockSamples = ListenConfig::noiseBlockSamples;  // 20 ms
  struct Block {
    double all = 0;
    double high = 0;
  };
  struct Measure {
    double all = 0, high = 0;
    std::size_t blocks = 0;
  };
  Measure measure() const;          // of the speech blocks so far
  std::array<double, 16> state_{};  // the high-pass filter's memory (eight sections)
  Block current_;
  int inBlock_ = 0;
  std::vector<Block> blocks_;
  std::int64_t samples_ = 0;
};

}  // namespace vorel::linuxplatform
