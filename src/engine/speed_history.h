// The ten-second rate behind HttpGetCurrentSpeed: ten counters of bytes per
// second, advanced by every supervision pass, and the smoothing that keeps the
// reported figure from flickering.  Pure arithmetic, so the rules can be
// tested without a download object.
#pragma once

#include <cstdint>

namespace zebnet::engine {

inline constexpr uint32_t kHistorySeconds = 10;

// Spreads the bytes of one wake-up evenly over the seconds since the last
// update and the current one, moves the history on by the seconds that
// passed, sets `sampleTime` to `now` and returns the new current speed (the
// mean of the history).
//
// During the first ten seconds of a run the entries stand for the seconds
// since `runStart` and the mean is over the seconds elapsed; afterwards the
// history is a window over the last ten seconds, whose last entry is the
// current second.  All times are seconds of the wrapping 32-bit tick count.
uint32_t advanceSpeedHistory(uint32_t (&history)[kHistorySeconds], uint32_t& sampleTime,
                             uint32_t runStart, uint32_t now, int64_t tickBytes) noexcept;

// The figure to report next, given the measured `current` and the `reported`
// one: the report follows the measurement only when the two differ by more
// than 5 % of the reported value (a reported 0 counts as 1).
[[nodiscard]] uint32_t smoothedSpeed(uint32_t current, uint32_t reported) noexcept;

}  // namespace zebnet::engine
