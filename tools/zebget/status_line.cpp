#include "status_line.h"

#include <cstdio>

#include "options.h"

namespace zebnet::zebget {

uint32_t statusIntervalMs(const Options& options) {
  if (options.quiet || options.json) return 0;
  return options.progressIntervalMs;
}

bool StatusLineTimer::due(std::chrono::steady_clock::time_point now) {
  if (interval_.count() == 0) return false;
  if (!started_) {
    started_ = true;
    next_ = now + interval_;
    return false;
  }
  if (now < next_) return false;
  // Late samples do not bunch up lines: the next is a whole interval away.
  next_ = now + interval_;
  return true;
}

std::string statusLine(std::string_view name, const ProgressSample& sample) {
  std::string line = "zebget: " + std::string(name) + ": " + formatBytes(sample.received);
  if (sample.total > 0) {
    const uint64_t received = std::min(sample.received, sample.total);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%u%%",
                  static_cast<unsigned>(received * 100 / sample.total));
    line += " of " + formatBytes(sample.total) + " (" + percent + ")";
  }
  line += ", " + (sample.speed <= 1 ? std::string("-- B/s") : formatSpeed(sample.speed));
  line += ", " + std::to_string(sample.busyConnections) +
          (sample.busyConnections == 1 ? " connection" : " connections");
  return line;
}

}  // namespace zebnet::zebget
