// A clock for tests whose time moves only when told to: by advance()/set(),
// by Sleep(), and by a wait that finds nothing signalled.  Such a wait polls
// the real objects for a short real slice (20 ms unless changed), then moves
// the fake time by its whole time-out and reports kWaitTimeout, so a rule
// measured in minutes runs in milliseconds.  A wait that finds an object
// signalled reports it exactly as the system clock does.
//
// Safe to use from several threads at once: the engine's worker waits and
// sleeps on it while the test thread reads and moves the time.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace zebnet::testing {

class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(uint32_t startMs = 1'000'000) noexcept : now_(startMs) {}

  // Moves the time forward (the u32 time wraps like the real tick count).
  void advance(uint32_t ms) noexcept;
  void set(uint32_t ms) noexcept;

  [[nodiscard]] uint32_t GetTickCount() override;
  // Advances the time by ms and returns at once.
  void Sleep(uint32_t ms) override;
  // Polls for real for at most the real slice (without limit for
  // kInfinite); on a time-out advances the time by timeoutMs.
  [[nodiscard]] uint32_t WaitForMultipleObjects(uint32_t count, platform::Waitable* const* objects,
                                                uint32_t timeoutMs) override;

  // Longest real poll of a wait with a finite time-out.
  void setRealSlice(uint32_t ms) noexcept;
  // Number of waits that timed out so far.
  [[nodiscard]] uint32_t waits() const noexcept;

 private:
  std::atomic<uint32_t> now_;
  std::atomic<uint32_t> realSliceMs_{20};
  std::atomic<uint32_t> timedOutWaits_{0};
};

}  // namespace zebnet::testing
