/*
 * Measures what share of speech energy lies above 5 kHz, to tell narrowband audio from wideband.
 * add runs each sample through the high-pass twice, summing its raw and its filtered energy into
 * blocks of blockSamples. measure chooses the speech blocks afresh on each query, so highBandDb,
 * speechSeconds and channel all look at every finished block so far; a block still filling counts
 * nowhere but in seconds.
 */
#include "Bandwidth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorel::linuxplatform {
namespace {

// An eighth-order Butterworth high-pass at 5 kHz for 16 kHz audio, as four biquad sections
// (bilinear transform), run twice: 31 dB down at 4 kHz, where 8 kHz audio ends (once, a codec's
// noise up to there leaked past it as if it were wideband).
struct Section {
  double b0, b1, b2, a1, a2;
};

std::array<Section, 4> highPass() {
  constexpr double cutoff = 5000, rate = ListenConfig::sampleRate;
  std::array<Section, 4> sections{};
  // At 16 kHz, w is 2π·5000/16000 = 5π/8.
  const double w = 2 * std::numbers::pi * cutoff / rate;
  for (int k = 0; k < 4; ++k) {
    // Q of the k-th pole pair of an eighth-order Butterworth: k = 0 gives about 0.51, k = 3 about
    // 2.56.
    const double q = 1 / (2 * std::cos((2 * k + 1) * std::numbers::pi / 16));
    const double alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
    // Bilinear high-pass biquad coefficients, divided through by a0 so the recurrence needs no a0.
    sections[k] = {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0,
                   (1 - alpha) / a0};
  }
  return sections;
}

// Built once and shared by every meter; each meter keeps only its own filter memory.
const std::array<Section, 4> filter = highPass();

}  // namespace

const char* describe(AudioChannel channel) {
  return channel == AudioChannel::narrowband ? "narrowband audio (telephone or headset)"
                                             : "wideband audio";
}

BandwidthMeter::BandwidthMeter() = default;

void BandwidthMeter::add(std::span<const std::int16_t> samples) {
  for (std::int16_t sample : samples) {
    double x = sample;
    current_.all += x * x;
    // Transposed direct form II, section by section.
    for (std::size_t k = 0; k < 2 * filter.size(); ++k) {
      const Section& s = filter[k % filter.size()];
      double& z1 = state_[2 * k];
      double& z2 = state_[2 * k + 1];
      double y = s.b0 * x + z1;
      z1 = s.b1 * x - s.a1 * y + z2;
      z2 = s.b2 * x - s.a2 * y;
      x = y;
    }
    current_.high += x * x;
    // The remainder of a block carries over in current_ to the next add.
    if (++inBlock_ == blockSamples) {
      blocks_.push_back(current_);
      current_ = {};
      inBlock_ = 0;
    }
  }
  samples_ += static_cast<std::int64_t>(samples.size());
}

BandwidthMeter::Measure BandwidthMeter::measure() const {
  // Digital silence and dither (below -80 dBFS) are no speech.
  const double silence = blockSamples * std::pow(32768.0, 2) * 1e-8;
  std::vector<double> levels;
  for (const Block& block : blocks_) {
    if (block.all > silence) levels.push_back(block.all);
  }
  if (levels.empty()) return {};
  // The level at 90% in sorted order: of 50 levels, index 45. nth_element puts it there without
  // sorting the rest.
  auto tenth = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() * 9 / 10);
  std::nth_element(levels.begin(), tenth, levels.end());
  // 25 dB below it: a factor of 10^-2.5, about 0.0032.
  const double floor = *tenth * std::pow(10.0, -speechWithinDb / 10);
  Measure speech;
  for (const Block& block : blocks_) {
    // blocks_ stays in time order; the bounds are applied again to each block.
    if (block.all < floor || block.all <= silence) continue;
    speech.all += block.all;
    speech.high += block.high;
    ++speech.blocks;
  }
  return speech;
}

std::optional<double> BandwidthMeter::highBandDb() const {
  Measure speech = measure();
  if (speech.blocks == 0) return std::nullopt;
  // speech.all exceeds silence, so no division by zero; the 1e-12 keeps log10 finite when the
  // filtered energy is zero.
  return 10 * std::log10(std::max(speech.high, 1e-12) / speech.all);
}

double BandwidthMeter::speechSeconds() const {
  return static_cast<double>(measure().blocks) * blockSamples / ListenConfig::sampleRate;
}

AudioChannel BandwidthMeter::channel() const {
  auto db = highBandDb();
  return db && *db < narrowbandBelowDb ? AudioChannel::narrowband : AudioChannel::wideband;
}

double BandwidthMeter::seconds() const {
  // Every sample added, the unfinished block included.
  return static_cast<double>(samples_) / ListenConfig::sampleRate;
}

}  // namespace vorel::linuxplatform
