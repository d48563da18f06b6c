#include "engine/speed_history.h"

namespace zebnet::engine {

uint32_t advanceSpeedHistory(uint32_t (&history)[kHistorySeconds], uint32_t& sampleTime,
                             uint32_t runStart, uint32_t now, int64_t tickBytes) noexcept {
  const uint32_t gap = now - sampleTime;
  const uint32_t elapsed = now - runStart;
  const auto share = static_cast<uint32_t>(tickBytes / (static_cast<int64_t>(gap) + 1));

  uint32_t divisor = 0;
  if (elapsed >= kHistorySeconds) {
    // The share of the current second lands in the last entry; the seconds
    // that passed since the last update then push the older entries out.
    history[kHistorySeconds - 1] += share;
    if (gap >= kHistorySeconds) {
      for (auto& entry : history) entry = share;
    } else if (gap > 0) {
      for (uint32_t i = 0; i + gap < kHistorySeconds; ++i) history[i] = history[i + gap];
      for (uint32_t i = kHistorySeconds - gap; i < kHistorySeconds; ++i) history[i] = share;
    }
    divisor = kHistorySeconds;
  } else {
    // Early in the run entry i is second i of the run.
    for (uint32_t i = sampleTime - runStart; i <= elapsed; ++i) history[i] += share;
    divisor = elapsed != 0 ? elapsed : 1;
  }

  sampleTime = now;
  uint64_t sum = 0;
  for (const uint32_t entry : history) sum += entry;
  return static_cast<uint32_t>(sum / divisor);
}

uint32_t smoothedSpeed(uint32_t current, uint32_t reported) noexcept {
  const uint32_t difference = current > reported ? current - reported : reported - current;
  if (reported == 0) reported = 1;
  if (static_cast<double>(difference) / static_cast<double>(reported) > 0.05) reported = current;
  return reported;
}

}  // namespace zebnet::engine
