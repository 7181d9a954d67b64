/*
 * Wraps a libsoxr streaming resampler as a session's audio converter. make checks both formats and
 * builds the resampler. convert pulls 16-bit input from the provider until the output buffer is
 * full. process turns samples into floats, resamples them, and writes the result after what the
 * buffer already holds. Input the resampler did not take is kept in leftover_ and offered first on
 * the next call. At end of stream, the resampler is flushed into whatever room is left.
 */
#include "SoxrConverter.h"

#include <algorithm>

#include "Samples.h"

namespace vorel::linuxplatform {

std::unique_ptr<SoxrConverter> SoxrConverter::make(const AudioFormat& from, const AudioFormat& to) {
  // Only mono 16-bit input with positive rates on both sides is accepted; the output may be 16-bit
  // or 32-bit float.
  if (from.channels != 1 || to.channels != 1 || from.commonFormat != CommonFormat::int16 ||
      !(from.sampleRate > 0) || !(to.sampleRate > 0)) {
    return nullptr;
  }
  // Floats in and out, made from and into samples as a file's are (Samples.h): the same audio
  // streamed live or read from a file reaches the recogniser as the same samples.
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  soxr_t resampler =
      soxr_create(from.sampleRate, to.sampleRate, 1, &error, nullptr, &quality, nullptr);
  // A resampler that fails to build is deleted by nothing here, and no converter is returned.
  if (!resampler || error) return nullptr;
  return std::unique_ptr<SoxrConverter>(new SoxrConverter(resampler, to));
}

SoxrConverter::~SoxrConverter() {
  soxr_delete(resampler_);
}

std::optional<std::size_t> SoxrConverter::process(const std::int16_t* in, std::size_t frames,
                                                  PcmBuffer& output) {
  input_.resize(frames);
  std::transform(in, in + frames, input_.begin(), sampleToFloat);
  // Output is bounded by the room left in the buffer, so the resampler never writes past
  // frameCapacity.
  std::size_t room = output.frameCapacity - output.frameLength;
  output_.resize(room);
  std::size_t used = 0, produced = 0;
  // A null input pointer is what tells soxr to flush; frames is 0 in that case.
  if (soxr_process(resampler_, in ? input_.data() : nullptr, frames, &used, output_.data(), room,
                   &produced) != nullptr) {
    return std::nullopt;
  }
  if (output.format.commonFormat == CommonFormat::int16) {
    std::transform(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(produced),
                   output.int16.begin() + output.frameLength, floatToSample);
  } else {
    std::copy_n(output_.begin(), produced, output.float32.begin() + output.frameLength);
  }
  output.frameLength += static_cast<std::uint32_t>(produced);
  // The count of input frames consumed, which can be fewer than given when output room ran out.
  return used;
}

ConverterOutputStatus SoxrConverter::convert(PcmBuffer& output, const InputProvider& provider) {
  // A buffer whose format differs from the one the resampler was built for is refused before
  // anything is consumed.
  if (output.format != to_) return ConverterOutputStatus::error;
  // First whatever an earlier call could not take.
  if (!leftover_.empty()) {
    auto used = process(leftover_.data(), leftover_.size(), output);
    if (!used) return ConverterOutputStatus::error;
    // Only the consumed prefix is dropped, so the rest keeps its order for the next call.
    leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(*used));
  }
  while (output.frameLength < output.frameCapacity) {
    // Asks for as many frames as there is output room left.
    auto input = provider(output.frameCapacity - output.frameLength);
    switch (input.status) {
      case ConverterInputStatus::noDataNow:
        return ConverterOutputStatus::inputRanDry;
      case ConverterInputStatus::endOfStream:
        return process(nullptr, 0, output) ? ConverterOutputStatus::endOfStream
                                           : ConverterOutputStatus::error;
      case ConverterInputStatus::haveData:
        break;
    }
    if (!input.buffer || input.buffer->format.commonFormat != CommonFormat::int16) {
      return ConverterOutputStatus::error;
    }
    const auto* samples = input.buffer->int16.data();
    std::size_t frames = input.buffer->frameLength;
    auto used = process(samples, frames, output);
    if (!used) return ConverterOutputStatus::error;
    // The unused tail of this input is saved, so it is not lost when the buffer fills.
    leftover_.insert(leftover_.end(), samples + *used, samples + frames);
  }
  return ConverterOutputStatus::haveData;
}

}  // namespace vorel::linuxplatform
