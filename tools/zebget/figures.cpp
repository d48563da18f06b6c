/*
 * Measures download speed from timed byte counts and splits a total into whole percentages.
 * SpeedMeter::add keeps its samples ordered in both time and bytes, and bytesPerSecond relies on
 * that when it subtracts the first from the last. percentShares keeps no state and works in
 * integers throughout.
 */
#include "figures.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace zebnet::zebget {

SpeedMeter::SpeedMeter(std::chrono::milliseconds window, std::chrono::milliseconds minimumSpan)
    : window_(window), minimumSpan_(minimumSpan) {}

void SpeedMeter::add(Clock::time_point now, uint64_t bytes) {
  // A time that goes back also clears the samples.
  if (!samples_.empty() && (bytes < samples_.back().bytes || now < samples_.back().at)) {
    samples_.clear();
  }
  samples_.push_back({now, bytes});
  // The oldest sample kept is the last one at least a window old, so that once
  // the run is long enough the average covers the whole window.
  while (samples_.size() > 2 && samples_[1].at <= now - window_) samples_.pop_front();
}

uint32_t SpeedMeter::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(last.at - first.at);
  // The second test prevents a division by zero when the minimum span is 0.
  if (span < minimumSpan_ || span.count() <= 0) return 0;
  const double rate =
      static_cast<double>(last.bytes - first.bytes) * 1e6 / static_cast<double>(span.count());
  // Capped before the cast, since converting a double beyond the uint32_t range is undefined.
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::min(rate, kMax));
}

std::vector<uint32_t> percentShares(std::span<const uint64_t> bytes) {
  std::vector<uint32_t> shares(bytes.size(), 0);
  using Wide = unsigned __int128;  // bytes * 100 must not overflow
  const Wide total = std::accumulate(bytes.begin(), bytes.end(), Wide{0});
  if (total == 0) return shares;
  std::vector<Wide> remainders(bytes.size());
  uint32_t given = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const Wide scaled = Wide{bytes[i]} * 100;
    shares[i] = static_cast<uint32_t>(scaled / total);
    remainders[i] = scaled % total;
    given += shares[i];
  }
  std::vector<size_t> order(bytes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return remainders[a] > remainders[b]; });
  // For {1, 1, 1} each share is 33 and the remainders tie, so the missing point makes the first
  // 34.
  for (size_t k = 0; given < 100 && k < order.size(); ++k, ++given) ++shares[order[k]];
  return shares;
}

}  // namespace zebnet::zebget
