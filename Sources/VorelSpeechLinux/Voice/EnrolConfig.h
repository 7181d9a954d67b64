// Every tuning value of enrolment in one place, each with its unit in its name: the dialogue at
// the microphone, what a recording must be to be checked at all, and how well a sentence must
// fit what was read.
#pragma once

#include <cstddef>

namespace vorel::linuxplatform {

struct EnrolConfig {
  // The dialogue asks for this many sentences; once they are read, for the rest of the prompts.
  static constexpr std::size_t sentencesWanted = 30;
  // A reading ends at Enter, at the longest a sentence is kept, or once a pause this long
  // follows speech: blocks this long, this far below the loudest so far, once the loudest was
  // speech, after at least the shortest a recording may be.
  static constexpr int levelBlockMs = 100;
  static constexpr double pauseEndsS = 1.5;
  static constexpr double pauseBelowLoudestDb = 25;
  static constexpr double speechAtLeastDbfs = -45;

  // A recording as such: at least this long, its loudest block (levelBlockMs) at least this
  // loud, and at most this share of its samples clipped (at or beyond this magnitude: within 2%
  // of full scale, as a clipped recording resampled no longer reaches it exactly), counted
  // only when there are at least this many.
  static constexpr double shortestS = 1.0;
  static constexpr double quietestPeakDbfs = -40;
  static constexpr double mostClippedShare = 0.001;
  static constexpr int clippedAtLeast = 32100;
  static constexpr std::size_t fewestClippedSamples = 20;

  // How well a sentence must fit its alignment (see SentenceCheck). Measured with the prompts
  // read and with the same recordings given texts in which every other word differs: LibriVox's
  // reader and flite's voices fit what they read at -11 to -23, espeak-ng's voices, far from
  // the model, at -30 to -59; texts half wrong fit at -33 to -67, with flite's voices and the
  // reader all below -33. So a sentence is taken at -65 or better, and once three are taken, at
  // no worse than 20 below the median of those: the voice's own fit.
  static constexpr double lowestFit = -65;
  static constexpr double fitMarginBelowMedian = 20;
  static constexpr std::size_t fitsForMedian = 3;
};

}  // namespace vorel::linuxplatform
