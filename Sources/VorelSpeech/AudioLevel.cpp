/*
 * Measures audio loudness in dBFS: both overloads sum squared 16-bit samples and share one
 * conversion to a level.
 */
#include "AudioLevel.h"

#include <cmath>

namespace vorel {
namespace {

// The level of `samples` samples whose squares add up to `energy`.
double dbfs(double energy, std::size_t samples) {
  if (samples == 0) return -100;
  // Mean square over full scale 32768²; the 1e-10 floor makes silence 10·log10(1e-10) = -100
  // rather than minus infinity.
  return 10 * std::log10(energy / static_cast<double>(samples) / (32768.0 * 32768.0) + 1e-10);
}

}  // namespace

double levelDbfs(std::span<const std::int16_t> samples) {
  double energy = 0;
  for (auto s : samples) energy += static_cast<double>(s) * s;
  return dbfs(energy, samples.size());
}

double levelDbfs(std::string_view littleEndianSamples) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(littleEndianSamples.data());
  std::size_t samples = littleEndianSamples.size() / 2;
  double energy = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    // Low byte first, and the cast to int16_t gives the sample its sign.
    double s = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    energy += s * s;
  }
  return dbfs(energy, samples);
}

}  // namespace vorel
