/*
 * Turns a request's time limit into a deadline on the steady clock, which changes of the system
 * time do not move, and measures against it.
 */
#include "max_time.h"

#include <algorithm>
#include <cstdio>

namespace zebnet::zebget {

Deadline deadlineFor(const JobRequest& request) {
  if (request.maxTimeMs == 0) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(request.maxTimeMs);
}

bool passed(const Deadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

int millisecondsLeft(const Deadline& deadline, int cap) {
  if (!deadline) return cap;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  // Clamping before the cast keeps the result within int: with cap 200, 1500 ms left give 200 and
  // a passed deadline gives 0.
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, cap));
}

std::string maxTimeLine(const JobRequest& request) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", request.maxTimeMs / 1000.0);
  return std::string("download failed: gave up on ") + request.output +
         " after the --max-time of " + seconds + " s";
}

}  // namespace zebnet::zebget
