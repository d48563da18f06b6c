/*
 * Keeps the fake time in one atomic counter that is moved by hand, by sleeping and by timed-out
 * waits; waits poll the real objects first, so signals from other threads still get through.
 */
#include "support/fake_clock.h"

#include <algorithm>

namespace zebnet::testing {

void FakeClock::advance(uint32_t ms) noexcept { now_.fetch_add(ms, std::memory_order_relaxed); }

void FakeClock::set(uint32_t ms) noexcept { now_.store(ms, std::memory_order_relaxed); }

uint32_t FakeClock::GetTickCount() { return now_.load(std::memory_order_relaxed); }

void FakeClock::Sleep(uint32_t ms) { advance(ms); }

uint32_t FakeClock::WaitForMultipleObjects(uint32_t count, platform::Waitable* const* objects,
                                           uint32_t timeoutMs) {
  if (timeoutMs == platform::kInfinite) {
    // Only a signal can end an infinite wait, so it is waited for in real time.
    return platform::pollWaitables(count, objects, platform::kInfinite);
  }
  // The poll never outlasts the wait itself: with the default slice a 5 ms wait polls for 5 ms,
  // while a 60000 ms wait polls for 20 ms and then jumps the whole 60000.
  const uint32_t slice = std::min(timeoutMs, realSliceMs_.load(std::memory_order_relaxed));
  const uint32_t result = platform::pollWaitables(count, objects, slice);
  if (result != platform::kWaitTimeout) return result;
  advance(timeoutMs);
  timedOutWaits_.fetch_add(1, std::memory_order_relaxed);
  return platform::kWaitTimeout;
}

void FakeClock::setRealSlice(uint32_t ms) noexcept {
  realSliceMs_.store(ms, std::memory_order_relaxed);
}

uint32_t FakeClock::waits() const noexcept {
  return timedOutWaits_.load(std::memory_order_relaxed);
}

}  // namespace zebnet::testing
