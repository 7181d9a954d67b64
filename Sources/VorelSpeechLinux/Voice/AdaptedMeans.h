// Whether adapted means can stand in for an acoustic model's own: read whole, of the model's
// dimensions, every value finite, and an adaptation of the model's means rather than any other
// numbers (means of zeros, another model's means, damage that kept its checksum).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ModelFiles.h"

namespace vorel::linuxplatform {

// Nothing when the adapted means in `bytes` are usable with the general model's, or why not.
std::optional<std::string> unusableMeans(std::string_view bytes, const ModelFiles& general);

}  // namespace vorel::linuxplatform
