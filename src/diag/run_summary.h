// The statistics summary appended to the message at the end of every run of
// the worker, so that the final text tells both what went wrong and how the
// run went.  It is the piece
//   " -- M%d B%u T%u S%u P%u R%u, C%u, U%d, V%d"
// (single stream, tenths of a second to the first completion, seconds of the
// run, its average rate, the current speed, the connections the host asked
// for, slots still holding a request, servers, layout version) followed by
// one group per server in group order,
//   "<R%u E%u B%lld S%u L%d D%d> "
// (failures, last error, bytes, last status, bad length, no ranges).
//
// The text never grows past its capacity.  A piece that does not fit is kept
// as far as it goes and ends the summary, so a long text (one with the target
// path) loses its last server groups first and the one begun is cut exactly
// at the last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zebnet::diag {

// Identifies the layout of the summary to whoever parses collected texts.
inline constexpr int kSummaryVersion = 1011;

struct RunFigures {
  int singleStream = 0;
  uint32_t firstResponseTenths = 0;
  uint32_t seconds = 1;  // at least 1
  uint32_t rate = 0;
  uint32_t currentSpeed = 0;
  uint32_t connectionsAsked = 0;
  uint32_t busySlots = 0;
  int servers = 0;
};

struct ServerFigures {
  uint32_t failures = 0;
  uint32_t lastError = 0;
  int64_t bytes = 0;
  uint32_t httpStatus = 0;
  int badLength = 0;
  int noRanges = 0;
};

// Appends the summary to the zero-terminated `text` of `capacity` bytes
// (plus one for the terminator, which is always written at text[capacity]).
void appendRunSummary(char* text, size_t capacity, const RunFigures& run,
                      std::span<const ServerFigures> servers) noexcept;

}  // namespace zebnet::diag
