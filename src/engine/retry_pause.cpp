#include "engine/retry_pause.h"

#include <algorithm>
#include <iterator>

namespace zebnet::engine {

namespace {
// Milliseconds from `now` to `due` on the wrapping tick count; 0 once due.
uint32_t until(uint32_t now, uint32_t due) noexcept {
  const auto left = static_cast<int32_t>(due - now);
  return left > 0 ? static_cast<uint32_t>(left) : 0u;
}
}  // namespace

void RetryPause::defer(uint32_t slot, uint32_t segment, uint32_t dueMs) noexcept {
  if (slot >= kSlots) return;
  entries_[slot] = Entry{true, segment, dueMs};
}

void RetryPause::cancel(uint32_t slot) noexcept {
  if (slot < kSlots) entries_[slot] = Entry{};
}

void RetryPause::clear() noexcept {
  for (Entry& entry : entries_) entry = Entry{};
}

bool RetryPause::pending() const noexcept {
  return std::any_of(std::begin(entries_), std::end(entries_),
                     [](const Entry& entry) { return entry.waiting; });
}

bool RetryPause::deferred(uint32_t slot) const noexcept {
  return slot < kSlots && entries_[slot].waiting;
}

uint32_t RetryPause::waitMs(uint32_t nowMs, uint32_t cap) const noexcept {
  uint32_t wait = cap;
  for (const Entry& entry : entries_) {
    if (entry.waiting) wait = std::min(wait, until(nowMs, entry.dueMs));
  }
  return wait;
}

int32_t RetryPause::takeDue(uint32_t nowMs, uint32_t* segment) noexcept {
  for (uint32_t k = 0; k < kSlots; ++k) {
    Entry& entry = entries_[k];
    if (!entry.waiting || until(nowMs, entry.dueMs) != 0) continue;
    *segment = entry.segment;
    entry = Entry{};
    return static_cast<int32_t>(k);
  }
  return -1;
}

}  // namespace zebnet::engine
