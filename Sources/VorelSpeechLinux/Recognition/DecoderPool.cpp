/*
 * Queues each utterance as a slot in a deque under one mutex. A worker takes the oldest waiting
 * slot, decodes it with the lock released, and finds it again by ticket to store its results;
 * deliverReady then takes done slots from the front only, so results leave in the order given, and
 * a slot whose pause goes on holds back all behind it. Workers start in add, one each time no
 * worker is idle, up to most_. The provisional text is rebuilt on each change from every
 * undelivered slot and the open utterance. One condition variable serves idle workers, callers
 * waiting for room, and drain.
 */
#include "DecoderPool.h"

#include <algorithm>

#include "ListenConfig.h"

namespace vorel::linuxplatform {

// most_ is at least the number of loaded decoders, so each of them can get a worker.
DecoderPool::DecoderPool(std::vector<std::unique_ptr<UtteranceDecoder>> loaded, int most,
                         Factory make, Output output, std::size_t waitingAtMost)
    : most_(std::max<int>(most, static_cast<int>(loaded.size()))),  // loaded holds at least one
      make_(std::move(make)),
      waitingAtMost_(waitingAtMost),
      output_(std::move(output)),
      spare_(std::move(loaded)) {}

DecoderPool::~DecoderPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a worker about to wait sees it before sleeping or gets the notify.
    stopping_ = true;
  }
  changed_.notify_all();
  workers_.clear();  // joins them
}

std::size_t DecoderPool::waiting() const {
  return static_cast<std::size_t>(std::count_if(
      slots_.begin(), slots_.end(), [](const Slot& s) { return s.state == Slot::State::waiting; }));
}

void DecoderPool::decode(Utterance utterance) {
  std::unique_lock lock(mutex_);
  if (waitingAtMost_ > 0) {
    ++callersWaiting_;
    // With waitingAtMost_ 2 and two slots waiting, a third call blocks until a worker takes one
    // (its notify after taking it).
    changed_.wait(lock, [&] { return waiting() < waitingAtMost_; });
    --callersWaiting_;
  }
  auto shown = std::move(utterance.shown);
  add(std::move(utterance));
  // current_ is cleared either way, so the open utterance's old text never shows twice.
  slots_.back().provisional = shown ? std::move(*shown) : current_;
  current_.clear();
}

int DecoderPool::callersWaiting() {
  std::lock_guard lock(mutex_);
  return callersWaiting_;
}

void DecoderPool::add(Utterance utterance) {
  // Tickets only rise and are never reused, so a worker can find its slot again after others have
  // been popped from the front.
  slots_.push_back({Slot::State::waiting, nextTicket_++, std::move(utterance), {}, {}});
  // An idle worker will take it; otherwise a new thread, only while fewer than most_, else it
  // waits for a busy worker.
  if (idle_ > 0) {
    changed_.notify_all();
  } else if (static_cast<int>(workers_.size()) < most_) {
    // Every worker is busy: one more, with a loaded decoder if there is one.
    std::unique_ptr<UtteranceDecoder> decoder;
    if (!spare_.empty()) {
      decoder = std::move(spare_.back());
      spare_.pop_back();
    }
    // Capturing `this` holds because the destructor joins every worker before the members they use
    // go.
    workers_.emplace_back([this, d = std::move(decoder)]() mutable { work(std::move(d)); });
  }
}

void DecoderPool::work(std::unique_ptr<UtteranceDecoder> decoder) {
  // Only a worker without one given makes its own; if that fails (out of memory, most likely),
  // the workers already running decode everything.
  if (!decoder && make_) decoder = make_();
  if (!decoder) return;
  std::filesystem::path transform;  // what the decoder was adapted to
  std::unique_lock lock(mutex_);
  for (;;) {
    // idle_ counts only workers inside the wait, which tells add whether a notify is enough.
    ++idle_;
    changed_.wait(lock, [&] { return stopping_ || waiting() > 0; });
    --idle_;
    if (stopping_) return;
    // The wait's predicate guarantees a waiting slot, so this finds one.
    auto slot = std::find_if(slots_.begin(), slots_.end(),
                             [](const Slot& s) { return s.state == Slot::State::waiting; });
    slot->state = Slot::State::decoding;
    Ticket ticket = slot->ticket;
    Utterance utterance = std::move(slot->utterance);
    changed_.notify_all();  // room for another utterance
    lock.unlock();
    // A channel is only ever adapted to from the model's own means, once.
    if (utterance.transform != transform && decoder->adapt(utterance.transform)) {
      transform = utterance.transform;
    }
    // A failed decode still completes the slot with no words, so the slots behind it are not held
    // back.
    auto words = decoder->decodeWhole(utterance.audio).value_or(std::vector<RecognisedWord>{});
    auto results =
        utteranceResults(words, utterance.start, utterance.heard, utterance.longestPhrase);
    lock.lock();
    // Slots before this one may have been delivered meanwhile: find it again.
    slot = std::find_if(slots_.begin(), slots_.end(),
                        [&](const Slot& s) { return s.ticket == ticket; });
    if (slot != slots_.end() && slot->state == Slot::State::decoding) {
      slot->state = Slot::State::done;
      slot->results = std::move(results);
    }
    deliverReady();
  }
}

void DecoderPool::pauseEnded(int pauseMs) {
  std::lock_guard lock(mutex_);
  // From the newest slot: only the latest whose pause goes on takes the length.
  for (auto slot = slots_.rbegin(); slot != slots_.rend(); ++slot) {
    if (slot->utterance.pauseGoesOn) {
      slot->utterance.pauseGoesOn = false;
      slot->utterance.pauseMs = pauseMs;
      break;
    }
  }
  deliverReady();
}

void DecoderPool::deliverReady() {
  bool delivered = false;
  while (!slots_.empty()) {
    Slot& front = slots_.front();
    // Results behind an unfinished slot wait: with A decoding and B done, nothing goes until A is
    // done, then both.
    if (front.state != Slot::State::done || front.utterance.pauseGoesOn) break;
    output_.final(std::move(front.results), front.utterance.pauseMs);
    slots_.pop_front();
    delivered = true;
  }
  // What is still provisional, now without the text those results replace.
  if (delivered) deliverProvisional(/*afterResults=*/true);
  // Wakes drain, callers waiting for room, and idle workers alike.
  changed_.notify_all();
}

void DecoderPool::provisional(std::string text, std::int64_t start, std::int64_t end) {
  std::lock_guard lock(mutex_);
  current_ = std::move(text);
  currentStart_ = start;
  currentEnd_ = end;
  deliverProvisional(/*afterResults=*/false);
}

void DecoderPool::deliverProvisional(bool afterResults) {
  std::string text;
  // The earliest start among slots with text, else the open utterance's; an empty open utterance
  // starts at currentEnd_ and adds no span. With one slot at 16000 and the open one from 32000 to
  // 40000, the span is 16000 to 40000.
  std::int64_t start = current_.empty() ? currentEnd_ : currentStart_;
  for (const auto& slot : slots_) {
    if (slot.provisional.empty()) continue;
    start = std::min(start, slot.utterance.start);
    text += (text.empty() ? "" : " ") + slot.provisional;
  }
  if (!current_.empty()) text += (text.empty() ? "" : " ") + current_;
  // Keeps the duration from going negative when the slots' text starts after currentEnd_.
  std::int64_t end = std::max(start, currentEnd_);
  output_.provisional({std::move(text), {sampleTime(start), sampleTime(end - start)}, false},
                      afterResults);
}

void DecoderPool::deliver(TranscriptionResult result) {
  std::lock_guard lock(mutex_);
  // With nothing pending it goes at once, with pause 0.
  if (slots_.empty()) {
    output_.final({{std::move(result)}, {}}, 0);
    return;
  }
  // A slot with no utterance: its pause does not go on and it shows no provisional text, so
  // deliverReady passes it as soon as everything before it is out.
  Slot given{Slot::State::done, nextTicket_++, {}, {}, {}};
  given.results.results.push_back(std::move(result));
  slots_.push_back(std::move(given));
}

void DecoderPool::drain() {
  std::unique_lock lock(mutex_);
  // Woken by each notify from deliverReady.
  changed_.wait(lock, [&] { return slots_.empty(); });
}

}  // namespace vorel::linuxplatform
