// The figures zebget shows: the speed in the bar, measured by zebget itself as a
// moving average over the last few seconds, and the per-mirror shares of a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace zebnet::zebget {

// Bytes per second over a sliding window, from the byte count seen at moments
// the caller names, so the clock is the caller's (a test passes its own
// moments). Until the samples span `minimumSpan` there is no figure: the first
// moments of a run say nothing about its speed.
class SpeedMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SpeedMeter(std::chrono::milliseconds window = std::chrono::seconds(5),
                      std::chrono::milliseconds minimumSpan = std::chrono::seconds(1));

  // `bytes`: what this run has fetched so far. A count that goes back (the
  // download started over) starts the measurement over.
  void add(Clock::time_point now, uint64_t bytes);

  // 0 while nothing can be said yet.
  [[nodiscard]] uint32_t bytesPerSecond() const;

 private:
  struct Sample {
    Clock::time_point at;
    uint64_t bytes;
  };

  std::chrono::milliseconds window_;
  std::chrono::milliseconds minimumSpan_;
  std::deque<Sample> samples_;
};

// Whole percentages of `bytes` that add up to exactly 100 (largest remainder:
// the points lost to rounding down go to the largest fractions, the earlier
// entry first on a tie); all zero when nothing was delivered.
[[nodiscard]] std::vector<uint32_t> percentShares(std::span<const uint64_t> bytes);

}  // namespace zebnet::zebget
