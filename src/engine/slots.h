// The connection slots of a run: the ConnSlot records, which of them hold a
// request now (busy) and which have held one of this run (used), and the
// event each slot's completions set, which the event loop waits on.
//
// Threads: the worker owns the slots; host threads read the busy set and a
// slot's Relaxed figures, and the client's threads reach a slot only through
// its completed() (engine/conn_slot.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/conn_slot.h"
#include "platform/event.h"
#include "platform/relaxed.h"

namespace zebnet {

inline constexpr uint32_t kMaxSlots = 10;

namespace engine {

class Slots {
 public:
  // Every slot cleared, owning no segment; no events yet.
  Slots() noexcept;
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // ---- the records ----
  [[nodiscard]] ConnSlot& operator[](uint32_t slot) noexcept { return slots_[slot]; }
  [[nodiscard]] const ConnSlot& operator[](uint32_t slot) const noexcept { return slots_[slot]; }
  [[nodiscard]] ConnSlot* begin() noexcept { return slots_; }
  [[nodiscard]] ConnSlot* end() noexcept { return slots_ + kMaxSlots; }
  [[nodiscard]] const ConnSlot* begin() const noexcept { return slots_; }
  [[nodiscard]] const ConnSlot* end() const noexcept { return slots_ + kMaxSlots; }

  // Every slot as a fresh run finds it: cleared, wired to the job's `lock`
  // and to its own event, owning no segment.
  void clearAll(platform::Mutex* lock) noexcept;
  // Slot `to` takes over the request of slot `from` (ConnSlot::takeOver),
  // and with it its place in the busy set; `from` is left idle.
  void takeOver(uint32_t to, uint32_t from) noexcept;

  // ---- busy: holding a request now ----
  [[nodiscard]] uint32_t busyMask() const noexcept { return busy_; }
  [[nodiscard]] bool busy(uint32_t slot) const noexcept { return ((busy_ >> slot) & 1u) != 0; }
  [[nodiscard]] bool anyBusy() const noexcept { return busy_ != 0; }
  void markBusy(uint32_t slot) noexcept { busy_ = busy_ | (1u << slot); }
  void markIdle(uint32_t slot) noexcept { busy_ = busy_ & ~(1u << slot); }

  // The slots that hold a request object now, closed or not.
  [[nodiscard]] uint32_t holdingRequests() const noexcept;
  // The speeds of the slots whose request is open, in slot order, into
  // `cur` and `window` (kMaxSlots each); how many.
  uint32_t openSpeeds(uint32_t* cur, uint32_t* window) const noexcept;

  // ---- used: has held a request of this run (early mirrors' asks aside) ----
  // The connections the run uses, busy or idle.
  [[nodiscard]] uint32_t usedMask() const noexcept { return used_; }
  [[nodiscard]] bool used(uint32_t slot) const noexcept { return ((used_ >> slot) & 1u) != 0; }
  void markUsed(uint32_t slot) noexcept { used_ |= 1u << slot; }

  // Each slot's current request (its requestId), 0 for a slot that holds
  // none: what the pacer and the sink's window tell a held request by.
  [[nodiscard]] std::array<uint64_t, kMaxSlots> currentRequests() const noexcept;
  // Sets the event of every slot in `mask` (a bit per slot) that has one:
  // the next wait serves it as if a read had completed.
  void wake(uint32_t mask) noexcept;

  // A new run: no slot busy, none used.
  void forgetRequests() noexcept;

  // ---- the events ----
  // Creates the event of `slot`; false when the system refuses one (the
  // last error tells why).
  [[nodiscard]] bool createEvent(uint32_t slot);
  // Creates every slot's event; false when one is refused.
  [[nodiscard]] bool createEvents();
  // Takes the events the job's start made, one per slot.
  void takeEvents(std::unique_ptr<platform::Event> (&events)[kMaxSlots]) noexcept;
  // Lets go of every event (the job's cleanup).
  void releaseEvents() noexcept;
  [[nodiscard]] platform::Event* event(uint32_t slot) const noexcept { return events_[slot].get(); }
  // Clears a stale signal of `slot`'s event, where it has one.
  void resetEvent(uint32_t slot) noexcept;
  // The slots' part of the event loop's wait array: event 0..9.
  void waitArray(platform::Waitable* out[kMaxSlots]) const noexcept;

 private:
  // Before the records: a request still held when they go sets its event.
  std::unique_ptr<platform::Event> events_[kMaxSlots];
  ConnSlot slots_[kMaxSlots];
  Relaxed<uint32_t> busy_;
  uint32_t used_ = 0;
};

}  // namespace engine
}  // namespace zebnet
