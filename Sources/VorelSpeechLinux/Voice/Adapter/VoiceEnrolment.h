// Sentences read for the user's voice, checked and kept by the model checker, which holds the
// recogniser: the client hands each recording over as it is made and hears back whether it was
// kept, with one model load for a whole enrolment.
//
//   in:  {"keep":true,"name":"prompt-07","samples":N,"text":"..."} and a line feed, then N
//        samples of 16 kHz mono audio, 16-bit little-endian ("keep":false checks alone)
//   out: {"accepted":true,"fit":-14.2,"name":"prompt-07","seconds":3.2} and a line feed (the fit
//        of the sentence to the recording, see SentenceCheck), or
//        {"accepted":false,"name":"prompt-07","reason":"it is too quiet ...","seconds":3.2}
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ModelFiles.h"

namespace vorel::linuxplatform {

// The most audio a sentence is handed over with, in samples (a little over the longest kept).
inline constexpr std::size_t mostSentenceSamples = 32 * modelSampleRate;

// Serves sentences from `in` until its end; 0 then, 1 when a request cannot be read or the
// model cannot be loaded (with a line {"failed":REASON} on `out`).
int serveVoiceSentences(const ModelFiles& general, const std::filesystem::path& folder, int in,
                        int out);

// What is wrong with a recording as such, before its words are heard: too short or too long,
// too quiet, clipped. Nothing, or why, for people.
std::optional<std::string> recordingProblem(std::span<const std::int16_t> samples);

}  // namespace vorel::linuxplatform
