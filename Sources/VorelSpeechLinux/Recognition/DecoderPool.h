// Decodes utterances whole on worker threads, each with a decoder of its own (the ones given
// first, then more made as they are needed, up to `most`), and tells the stage after it (the
// transcript stage) each utterance's results with the pause after it, in the order the
// utterances were given, between results given directly.
//
// Live, it also keeps the provisional text: that of the utterance still being spoken, and that
// of each utterance whose results are not out yet. Each provisional result it passes on holds
// all of that text, so the provisional text never waits for a decode, and no part of it follows
// the results of the same speech.
//
// Locks: mutex_ alone, and the output is called with it held (so results leave in order); the
// output must not call back into the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Decoder.h"
#include "SpeechPlatform.h"
#include "Transcript.h"

namespace vorel::linuxplatform {

class DecoderPool {
 public:
  // Where results go, in order: each utterance's results with the pause after it (0 when cut,
  // -1 at the end of the audio), and the provisional text as heard (`afterResults`: passed on
  // again because results replaced part of it).
  struct Output {
    std::function<void(UtteranceResults results, int pauseMs)> final;
    std::function<void(TranscriptionResult heard, bool afterResults)> provisional;
  };
  // Makes one more decoder; nothing when it cannot (out of memory, most likely).
  using Factory = std::function<std::unique_ptr<UtteranceDecoder>()>;

  // An utterance starting at `start` samples into the audio, whose results are cut at
  // `longestPhrase` frames and lie within its first `heard` samples (the rest is padding).
  struct Utterance {
    std::int64_t start = 0;
    std::vector<std::int16_t> audio;
    int longestPhrase = 0;
    std::int64_t heard = 0;
    int pauseMs = 0;           // after it: 0 when cut, -1 at the end of the audio
    bool pauseGoesOn = false;  // the pause is longer: its results wait for `pauseEnded`
    // What was shown for it until its results are out, when that is not all of the open
    // utterance's provisional text (cut without a pause, the words past the cut stay the open
    // one's).
    std::optional<std::string> shown;
    // The transform of the model's means it is heard through (none: the model's own); a
    // decoder adapts to it before decoding it.
    std::filesystem::path transform;
  };

  // With `waitingAtMost`, `decode` waits while that many utterances wait for a decoder;
  // without (0), it never waits.
  DecoderPool(std::vector<std::unique_ptr<UtteranceDecoder>> loaded, int most, Factory make,
              Output output, std::size_t waitingAtMost);
  ~DecoderPool();  // abandons what is waiting, waits for decodes under way
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // An utterance that has ended; the provisional text of the open one becomes its own (or
  // `utterance.shown`, and the open one has none until the next `provisional`).
  void decode(Utterance utterance);
  // The pause after the last utterance whose pause went on lasted `pauseMs` (-1: to the end
  // of the audio): its results may go.
  void pauseEnded(int pauseMs);
  // Delivers a result with no words in its turn, after those of the utterances given before it.
  void deliver(TranscriptionResult result);
  // The provisional text of the open utterance, from `start` to `end` samples into the audio:
  // delivered at once, after that of the utterances whose results are not out yet.
  void provisional(std::string text, std::int64_t start, std::int64_t end);
  // Waits until everything given has been delivered.
  void drain();
  // How many callers of `decode` wait for room (for tests).
  int callersWaiting();

 private:
  using Ticket = std::uint64_t;
  struct Slot {
    enum class State { waiting, decoding, done } state;
    Ticket ticket;
    Utterance utterance;
    std::string provisional;  // shown until its results are out
    UtteranceResults results;
  };

  void add(Utterance utterance);  // with mutex_ held
  void work(std::unique_ptr<UtteranceDecoder> decoder);
  void deliverReady();  // with mutex_ held
  // With mutex_ held: the provisional text of everything not final.
  void deliverProvisional(bool afterResults);
  std::size_t waiting() const;  // with mutex_ held

  const int most_;
  const Factory make_;
  const std::size_t waitingAtMost_;
  Output output_;

  std::mutex mutex_;  // guards everything below; the output is called with it held, in order
  std::condition_variable changed_;
  std::deque<Slot> slots_;  // in delivery order
  Ticket nextTicket_ = 0;
  std::string current_;  // provisional text of the open utterance
  std::int64_t currentStart_ = 0, currentEnd_ = 0;
  int idle_ = 0;                                          // workers waiting for an utterance
  int callersWaiting_ = 0;                                // in decode, for room
  std::vector<std::unique_ptr<UtteranceDecoder>> spare_;  // made, no worker yet
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // last: joined first on destruction
};

}  // namespace vorel::linuxplatform
