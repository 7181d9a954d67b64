// 16-bit samples to and from the floats the resampler works in. A file and live audio go through
// the same two steps, so that the same audio reaches the recogniser as the same samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorel::linuxplatform {

// As libsndfile reads 16-bit audio as floats: full scale is 32768.
inline float sampleToFloat(std::int16_t sample) {
  return static_cast<float>(sample) / 32768.0f;
}

// Rounded to the nearest step; what lies beyond full scale is clipped. A 16-bit sample made a
// float and back is itself again.
inline std::int16_t floatToSample(float sample) {
  float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::lrint(scaled));
}

}  // namespace vorel::linuxplatform
