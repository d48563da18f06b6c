// The connection slots' reset, hand-over and events.
#include "engine/slots.h"

#include <utility>

namespace zebnet::engine {

Slots::Slots() noexcept {
  for (ConnSlot& slot : slots_) {
    slot.clear();
    slot.segment = -1;
  }
}

void Slots::clearAll(platform::Mutex* lock) noexcept {
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    ConnSlot& slot = slots_[i];
    slot.clear();
    slot.wire(lock, events_[i].get());
    slot.segment = -1;
  }
}

void Slots::takeOver(uint32_t to, uint32_t from) noexcept {
  slots_[to].takeOver(slots_[from]);
  busy_ = (busy_ & ~(1u << from)) | (1u << to);
}

std::array<uint64_t, kMaxSlots> Slots::currentRequests() const noexcept {
  std::array<uint64_t, kMaxSlots> ids{};
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    ids[i] = slots_[i].request != nullptr ? slots_[i].requestId : 0;
  }
  return ids;
}

void Slots::wake(uint32_t mask) noexcept {
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    if (((mask >> i) & 1u) != 0) slots_[i].signal();
  }
}

void Slots::forgetRequests() noexcept {
  busy_ = 0;
  used_ = 0;
}

bool Slots::createEvent(uint32_t slot) {
  events_[slot] = platform::Event::create();
  return events_[slot] != nullptr;
}

bool Slots::createEvents() {
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    if (!createEvent(i)) return false;
  }
  return true;
}

void Slots::takeEvents(std::unique_ptr<platform::Event> (&events)[kMaxSlots]) noexcept {
  for (uint32_t i = 0; i < kMaxSlots; ++i) events_[i] = std::move(events[i]);
}

void Slots::releaseEvents() noexcept {
  for (auto& event : events_) event.reset();
}

void Slots::resetEvent(uint32_t slot) noexcept {
  if (events_[slot]) events_[slot]->Reset();
}

uint32_t Slots::holdingRequests() const noexcept {
  uint32_t n = 0;
  for (const ConnSlot& slot : slots_) n += slot.request != nullptr ? 1 : 0;
  return n;
}

uint32_t Slots::openSpeeds(uint32_t* cur, uint32_t* window) const noexcept {
  uint32_t n = 0;
  for (const ConnSlot& slot : slots_) {
    if (!slot.requestOpen()) continue;
    cur[n] = slot.curSpeed;
    window[n] = slot.windowSpeed;
    ++n;
  }
  return n;
}

void Slots::waitArray(platform::Waitable* out[kMaxSlots]) const noexcept {
  for (uint32_t i = 0; i < kMaxSlots; ++i) out[i] = events_[i].get();
}

}  // namespace zebnet::engine
