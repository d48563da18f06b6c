#include "httpd/stop_signal.h"

namespace zebnet::httpd {

void StopSignal::stop() {
  {
    // Set under the mutex so a sleeper cannot check the flag, miss the notify and
    // then sleep its full time.
    const std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

bool StopSignal::sleepUntil(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_until(lock, deadline, [this] { return stopped(); });
}

}  // namespace zebnet::httpd
