// The pause after a failure; see engine/retry_pause.h.
#include "engine/retry_pause.h"

#include <algorithm>
#include <iterator>

#include "engine/bounded_work.h"
#include "engine/requests.h"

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

bool RetryPause::askAgain(uint32_t slot, uint32_t segment, bool servedProgress) {
  const ConnSlot& failed = p_.slots[slot];
  // The pause runs from when the failed request went out: one that took
  // that long to fail (a time-out) is asked again at once.
  const uint32_t dueMs = failed.issuedMs + kRetryPauseMs;
  const Now now{p_.clock->GetTickCount()};
  // With validators, a mirror that asked to wait (Retry-After) is passed
  // over meanwhile: another one is asked at once.
  const int32_t next =
      p_.spec.flags.validators ? p_.servers.nextChoice(now.ms) : p_.servers.nextChoice();
  const bool sameMirror = next == static_cast<int32_t>(failed.server);
  if (!servedProgress && p_.servers.inUse(failed.server) && sameMirror &&
      static_cast<int32_t>(dueMs - now.ms) > 0) {
    defer(slot, segment, dueMs);
    return true;
  }
  if (p_.requests.issueRequest(slot, segment) || workLeft()) return true;
  // Out of servers: the job ends with the failure that used their budget
  // up, even where answers on other connections had cleared the code since.
  (void)p_.recurring.nameEnd();
  return false;
}

bool RetryPause::issueDueRequests(Now now) {
  uint32_t segment = 0;
  for (int32_t slot = takeDue(now.ms, &segment); slot >= 0; slot = takeDue(now.ms, &segment)) {
    if (segment >= p_.mode.openConnections() || p_.slots[slot].request != nullptr) continue;
    // Asked as it would have been at once, unless another connection has
    // taken the segment over meanwhile and still works on it.  (A segment's
    // owner may name a slot that has moved on: a take-over leaves it so.)
    const Segment& wanted = p_.plan[segment];
    const bool owned = wanted.owner >= 0 && static_cast<uint32_t>(wanted.owner) < kSlots &&
                       p_.slots[wanted.owner].request != nullptr &&
                       p_.slots[wanted.owner].segment == static_cast<int32_t>(segment);
    if (owned) continue;
    if (!p_.requests.issueRequest(static_cast<uint32_t>(slot), segment) && !workLeft()) {
      // Answers on other connections may have cleared the code since.
      (void)p_.recurring.nameEnd();
      return false;
    }
  }
  return true;
}

}  // namespace zebnet::engine
