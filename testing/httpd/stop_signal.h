// The server's stop flag and the interruptible sleeps that honour it. Every wait a
// connection makes on purpose (stalls, rate limiting) goes through here, so the
// destructor never waits for a fault to play out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zebnet::httpd {

class StopSignal {
 public:
  using Clock = std::chrono::steady_clock;

  void stop();
  [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // Sleep until `deadline` or until stop(); true when the deadline came first.
  [[nodiscard]] bool sleepUntil(Clock::time_point deadline);
  [[nodiscard]] bool sleepFor(Clock::duration duration) {
    return sleepUntil(Clock::now() + duration);
  }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace zebnet::httpd
