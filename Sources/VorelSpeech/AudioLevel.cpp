#include "AudioLevel.h"

#include <cmath>

namespace vorel {

double levelDbfs(std::span<const std::int16_t> samples) {
  if (samples.empty()) return -100;
  double sum = 0;
  for (auto s : samples) sum += static_cast<double>(s) * s;
  return 10 * std::log10(sum / static_cast<double>(samples.size()) / (32768.0 * 32768.0) + 1e-10);
}

}  // namespace vorel
