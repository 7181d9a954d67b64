#include "AdaptedMeans.h"

#include <fcntl.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "S3Parameters.h"
#include "SmallFiles.h"
#include "TextFolder.h"

namespace vorel::linuxplatform {
namespace {

// No mean of a model of cepstra comes near this; a value beyond it is damage.
constexpr float largestMean = 1e5f;

// Adapted means are the model's moved as a whole (MLLR: one affine map of each stream's means)
// and each nudged towards what was heard (MAP): fitted from the model's means by one affine map
// per stream, they keep nearly all of their spread. Measured: enrolments of espeak-ng's en-us
// (MLLR and MAP), flite's awb and LibriVox's reader keep at least 0.997 of every dimension's
// variance, spread 0.7 to 2.8 times the model's; the model's means shuffled keep 0.01, means of
// zeros have no spread at all.
constexpr double leastFitExplained = 0.8;
constexpr double leastSpread = 0.1, mostSpread = 10;

// Why `adapted` cannot be an adaptation of `model` (same dimensions), or nothing.
std::optional<std::string> unlikeTheModel(const S3Parameters& adapted, const S3Parameters& model) {
  const auto& dims = model.dimensions;
  std::size_t codebooks = dims[0], streams = dims[1], densities = dims[2];
  std::size_t perCodebook = 0;
  for (std::size_t s = 0; s < streams; ++s) perCodebook += dims[3 + s] * densities;
  std::size_t streamStart = 0;  // within a codebook
  for (std::size_t s = 0; s < streams; ++s) {
    std::size_t length = dims[3 + s], terms = length + 1;
    // Least squares of the adapted means on the model's (and a constant), by normal equations.
    std::vector<double> xx(terms * terms), xy(terms * length), sum(length), squares(length),
        modelSum(length), modelSquares(length);
    std::vector<double> x(terms);
    double rows = 0;
    auto each = [&](auto&& take) {
      for (std::size_t c = 0; c < codebooks; ++c) {
        for (std::size_t d = 0; d < densities; ++d) {
          std::size_t at = c * perCodebook + streamStart + d * length;
          take(&model.values[at], &adapted.values[at]);
        }
      }
    };
    each([&](const float* m, const float* a) {
      x[0] = 1;
      for (std::size_t i = 0; i < length; ++i) x[i + 1] = m[i];
      for (std::size_t i = 0; i < terms; ++i) {
        for (std::size_t j = 0; j < terms; ++j) xx[i * terms + j] += x[i] * x[j];
        for (std::size_t j = 0; j < length; ++j) xy[i * length + j] += x[i] * a[j];
      }
      for (std::size_t j = 0; j < length; ++j) {
        sum[j] += a[j];
        squares[j] += static_cast<double>(a[j]) * a[j];
        modelSum[j] += m[j];
        modelSquares[j] += static_cast<double>(m[j]) * m[j];
      }
      ++rows;
    });
    // Gauss-Jordan with partial pivoting: xx b = xy.
    for (std::size_t i = 0; i < terms; ++i) {
      std::size_t pivot = i;
      for (std::size_t r = i + 1; r < terms; ++r) {
        if (std::fabs(xx[r * terms + i]) > std::fabs(xx[pivot * terms + i])) pivot = r;
      }
      if (!(std::fabs(xx[pivot * terms + i]) > 0)) return "the model's means cannot be fitted";
      for (std::size_t j = 0; j < terms; ++j) std::swap(xx[i * terms + j], xx[pivot * terms + j]);
      for (std::size_t j = 0; j < length; ++j)
        std::swap(xy[i * length + j], xy[pivot * length + j]);
      for (std::size_t r = 0; r < terms; ++r) {
        if (r == i) continue;
        double f = xx[r * terms + i] / xx[i * terms + i];
        for (std::size_t j = 0; j < terms; ++j) xx[r * terms + j] -= f * xx[i * terms + j];
        for (std::size_t j = 0; j < length; ++j) xy[r * length + j] -= f * xy[i * length + j];
      }
    }
    for (std::size_t i = 0; i < terms; ++i) {
      for (std::size_t j = 0; j < length; ++j) xy[i * length + j] /= xx[i * terms + i];
    }
    std::vector<double> residual(length);
    each([&](const float* m, const float* a) {
      for (std::size_t j = 0; j < length; ++j) {
        double fitted = xy[j];
        for (std::size_t i = 0; i < length; ++i) fitted += xy[(i + 1) * length + j] * m[i];
        residual[j] += (a[j] - fitted) * (a[j] - fitted);
      }
    });
    for (std::size_t j = 0; j < length; ++j) {
      double spread = squares[j] / rows - (sum[j] / rows) * (sum[j] / rows);
      double modelSpread = modelSquares[j] / rows - (modelSum[j] / rows) * (modelSum[j] / rows);
      double ratio = modelSpread > 0 ? std::sqrt(std::max(spread, 0.0) / modelSpread) : 0;
      if (!(ratio >= leastSpread && ratio <= mostSpread) ||
          !(1 - residual[j] / rows / spread >= leastFitExplained)) {
        return "they are not an adaptation of the model's own";
      }
    }
    streamStart += length * densities;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unusableMeans(std::string_view bytes, const ModelFiles& general) {
  auto adapted = parseS3(bytes, S3Layout::gaussians);
  if (!adapted) return adapted.error();
  auto original = readSmallFile(AT_FDCWD, general.acousticModel / "means", largestS3File);
  if (!original) return "the model's means cannot be read";
  auto model = parseS3(*original, S3Layout::gaussians);
  if (!model) return "the model's means are damaged";
  if (adapted->dimensions != model->dimensions) return "they were made for another model";
  for (float value : adapted->values) {
    if (!std::isfinite(value) || std::fabs(value) > largestMean) return "they hold bad values";
  }
  if (model->dimensions.size() < 3 || model->dimensions.size() != 3 + model->dimensions[1]) {
    return "the model's means are damaged";
  }
  return unlikeTheModel(*adapted, *model);
}

}  // namespace vorel::linuxplatform
