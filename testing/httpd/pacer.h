// Per-connection rate limiting: a token bucket that refills continuously, so the
// bytes leave in small, evenly spaced chunks rather than in one burst per second.
#pragma once

#include <cstddef>
#include <cstdint>

#include "httpd/stop_signal.h"

namespace zebnet::httpd {

class Pacer {
 public:
  // bytesPerSecond == 0 means unlimited.
  Pacer(uint64_t bytesPerSecond, StopSignal& stop);

  // The largest chunk worth sending at once: about 20 ms of the rate, at most `limit`.
  [[nodiscard]] size_t chunkSize(size_t limit) const;

  // Blocks until `bytes` may be sent; false when the server stops meanwhile.
  [[nodiscard]] bool acquire(size_t bytes);

  // Forget any saved-up allowance (after a deliberate stall, say), so the pause is
  // not followed by a burst.
  void restart();

 private:
  void refill(StopSignal::Clock::time_point now, double need);

  uint64_t rate_;
  StopSignal& stop_;
  double tokens_ = 0;
  double capacity_ = 0;
  StopSignal::Clock::time_point last_;
};

}  // namespace zebnet::httpd
