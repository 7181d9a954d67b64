// How loud audio is: one measure for every part that tells speech from quiet.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorel {

// The level of some samples in dB below full scale (a square wave at full scale is 0): about
// -100 for digital silence, and -100 for no samples.
double levelDbfs(std::span<const std::int16_t> samples);
// The same, of 16-bit little-endian samples as bytes (a last odd byte is no sample).
double levelDbfs(std::string_view littleEndianSamples);

}  // namespace vorel
