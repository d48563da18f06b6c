// Auto-reset events and the job mutex.
#pragma once

#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace zebnet::platform {

// An auto-reset event on an eventfd: Set() makes it signalled, a wait that
// reports it consumes the signal, and several sets before a wait count as one.
class Event final : public Waitable {
 public:
  // Returns null and leaves the system error in GetLastError() on failure.
  [[nodiscard]] static std::unique_ptr<Event> create();
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() noexcept;
  void Reset() noexcept;
  [[nodiscard]] bool isSet() const noexcept;  // without consuming

  [[nodiscard]] int waitFd() const noexcept override { return fd_; }
  void consumeSignal() noexcept override { Reset(); }

 private:
  explicit Event(int fd) noexcept : fd_(fd) {}
  int fd_;
};

// The job's mutex.  A plain std::mutex behind a type of its own so that the
// object can hold "no mutex" (null) between jobs, as the queries expect.
class Mutex {
 public:
  [[nodiscard]] static std::unique_ptr<Mutex> create() { return std::make_unique<Mutex>(); }
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::mutex m_;
};

using MutexLock = std::lock_guard<Mutex>;

}  // namespace zebnet::platform
