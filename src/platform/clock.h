// Time, sleeps and waits.  The engine never reads the system clock directly:
// it receives a Clock, so tests can substitute a fake whose time only moves
// when the test (or a wait that times out) moves it, and the 5 s ... 300 s
// rules run in milliseconds of real time.
#pragma once

#include <cstdint>
#include <memory>

namespace zebnet::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// Something a wait can block on: an event or a thread.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // File descriptor that polls readable while the object is signalled.
  [[nodiscard]] virtual int waitFd() const noexcept = 0;
  // Called once a wait has reported this object: an auto-reset event
  // consumes its signal here; a thread (signalled for good) does nothing.
  virtual void consumeSignal() noexcept = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping after 49.7 days.
  [[nodiscard]] virtual uint32_t GetTickCount() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // Waits until one of the objects is signalled or timeoutMs passes
  // (kInfinite: no limit).  Returns kWaitObject0 + index of the lowest
  // signalled object (consuming its signal), kWaitTimeout, or kWaitFailed
  // with the system error left in GetLastError().
  [[nodiscard]] virtual uint32_t WaitForMultipleObjects(uint32_t count, Waitable* const* objects,
                                                        uint32_t timeoutMs) = 0;
  [[nodiscard]] uint32_t WaitForSingleObject(Waitable* object, uint32_t timeoutMs) {
    return WaitForMultipleObjects(1, &object, timeoutMs);
  }
};

// CLOCK_MONOTONIC in milliseconds, truncated to 32 bits; real sleeps and polls.
[[nodiscard]] Clock& systemClock() noexcept;

// Polls the objects for at most timeoutMs of real time (kInfinite: no
// limit); the building block of both the real and the fake clocks.
[[nodiscard]] uint32_t pollWaitables(uint32_t count, Waitable* const* objects, uint32_t timeoutMs);

}  // namespace zebnet::platform
