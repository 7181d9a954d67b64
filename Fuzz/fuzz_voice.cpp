// What the voice's folder holds and the model's files, which anything may have written: SphinxTrain
// parameter files, a sentence's features, a sendump. Each is read or refused; what is read
// writes back as it was read.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "S3Parameters.h"
#include "SenoneWeights.h"
#include "VoiceFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorel::linuxplatform;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (auto layout : {S3Layout::gaussians, S3Layout::mixtureWeights}) {
    if (auto read = parseS3(bytes, layout)) {
      auto again = parseS3(formatS3(*read), layout);
      if (!again || again->dimensions != read->dimensions ||
          again->values.size() != read->values.size()) {
        std::abort();
      }
    }
  }
  if (auto features = parseFeatures(bytes)) {
    if (features->empty() || features->size() % cepstraPerFrame != 0) std::abort();
    for (float value : *features) {
      if (!std::isfinite(value)) std::abort();
    }
    if (formatFeatures(*features) != bytes) std::abort();
  }
  if (auto weights = mixtureWeightsFromSendump(bytes)) {
    std::size_t densities = weights->dimensions.at(2);
    for (std::size_t row = 0; row < weights->values.size(); row += densities) {
      double sum = 0;
      for (std::size_t d = 0; d < densities; ++d) sum += weights->values[row + d];
      if (!(std::fabs(sum - 1) < 1e-3)) std::abort();
    }
  }
  return 0;
}
