// One connection of a run: the request it holds, where that request stands,
// and the figures measured on it.
//
// Threads: the worker owns the slot; the client's threads call completed(),
// which touches only asyncError (under lock) and the event.  Fields read by
// host threads while the worker writes them are Relaxed atomics.
#pragma once

#include <cstdint>
#include <memory>

#include "net/http_client.h"
#include "platform/event.h"
#include "platform/relaxed.h"

namespace zebnet {

// ConnSlot::bodyEnd of a response without a Content-Length.
inline constexpr uint64_t kNoBodyEnd = ~uint64_t{0};

// Where the slot's request stands.
enum class SlotPhase : uint8_t {
  kIdle,          // no request sent
  kAwaitingHead,  // sent; the head of its response not yet accepted
  kReading,       // the head accepted; the body is being read
};

// One connection.  It is the event sink of its requests: the client reports
// a completion to the slot directly.
struct ConnSlot final : net::EventSink {
  std::unique_ptr<net::Request> request;
  // Tells this slot's requests apart (0: none); never the same twice in a job.
  uint64_t requestId;
  // One past the last byte the request asked for; 0 when it asked for
  // everything to the end of the file.
  uint64_t rangeEnd;
  // The segment position at which the response's body is whole: where the
  // segment stood at the first completion plus the Content-Length;
  // kNoBodyEnd when the response announced no length.
  uint64_t bodyEnd;
  uint32_t server;
  int32_t segment;
  uint32_t startTime;
  uint32_t issuedMs;  // the tick count when the request went out
  uint32_t windowStart;
  Relaxed<uint32_t> curSpeed;
  Relaxed<uint32_t> avgSpeed;
  Relaxed<uint32_t> windowSpeed;
  uint64_t bytes;
  uint64_t windowBytes;
  uint32_t asyncError;  // guarded by *lock()

  // ---- the request it holds ----
  // Whether the slot holds a request, for host threads (the connection
  // state query).
  [[nodiscard]] bool requestOpen() const noexcept { return requestOpen_.load(); }
  // The slot holds `opened` from now on, told apart by `id`.
  void holdRequest(std::unique_ptr<net::Request> opened, uint64_t id) noexcept;
  // Lets go of the request (null when none was held) for the caller to
  // close; the slot is left idle, its requestId 0.
  [[nodiscard]] std::unique_ptr<net::Request> releaseRequest() noexcept;

  // ---- the job's lock and the slot's event ----
  // Wires the slot to the job's `lock` and to its own `event`; they stay
  // the slot's until it is cleared (Slots::clearAll wires them again).
  void wire(platform::Mutex* lock, platform::Event* event) noexcept {
    lock_ = lock;
    event_ = event;
  }
  [[nodiscard]] platform::Mutex* lock() const noexcept { return lock_; }
  [[nodiscard]] platform::Event* event() const noexcept { return event_; }
  // Sets the slot's event, where it has one: the worker serves the slot at
  // its next wait as if a read had completed.
  void signal() noexcept {
    if (event_ != nullptr) event_->Set();
  }

  // ---- the request's phase ----
  [[nodiscard]] SlotPhase phase() const noexcept { return phase_; }
  // Whether the first completion of the request has been examined and its
  // head accepted: later completions only carry more of the body.
  [[nodiscard]] bool headAccepted() const noexcept { return phase_ == SlotPhase::kReading; }
  // The request has gone out; its first completion brings the head to examine.
  void requestSent() noexcept { phase_ = SlotPhase::kAwaitingHead; }
  // The head passed the checks and the body is being read.
  void acceptHead() noexcept { phase_ = SlotPhase::kReading; }
  // The request has been closed (or none was sent).
  void requestClosed() noexcept { phase_ = SlotPhase::kIdle; }

  // ---- how the slot has asked ----
  // Whether a request of this slot has carried our Range line since the
  // slot was last cleared.  It outlives the request on purpose: only the
  // reset of a run (clear()) forgets it, and the response checks and the
  // single-stream fallback read it as it has always been kept.
  [[nodiscard]] bool rangeAsked() const noexcept { return rangeAsked_; }
  void noteRangeAsked() noexcept { rangeAsked_ = true; }

  // Every field to zero (a request still held closes as it goes).
  void clear() noexcept;
  // Takes over the request of `other` with where it stands and what was
  // measured on it, as if it had been sent on this slot; `other` is left idle,
  // owning no segment.  The lock and the event stay each slot's own, and the
  // Range line counts as asked here too.
  void takeOver(ConnSlot& other) noexcept;
  // On a client thread: records the outcome under the lock and wakes the
  // worker.
  void completed(uint32_t error) override;

 private:
  // Whether request is set, written with it (holdRequest, releaseRequest,
  // clear, takeOver).
  Relaxed<bool> requestOpen_;
  platform::Mutex* lock_ = nullptr;
  platform::Event* event_ = nullptr;
  SlotPhase phase_ = SlotPhase::kIdle;
  bool rangeAsked_ = false;
};

}  // namespace zebnet
