// The run summary the library appends to every job's final message:
//   <text> -- M0 B7 T20 S100000 P98304 R4, C3, U2, V1011<R0 E0 B1500000 S206 L0 D0> ...
// zebget splits it off the text and reads the per-server figures from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebnet::zebget {

struct ServerFigures {
  uint32_t failures = 0;    // R: failed requests counted against the retry limit
  uint32_t lastError = 0;   // E: the server's last error code
  int64_t bytes = 0;        // B: bytes it delivered in this run
  uint32_t httpStatus = 0;  // S: its last HTTP status
  int32_t badLength = 0;    // L: responses with a wrong length
  int32_t noRanges = 0;     // D: responses without range support
};

struct RunSummary {
  int32_t singleStream = 0;            // M
  uint32_t firstDataTenths = 0;        // B: tenths of a second to the first data
  uint32_t seconds = 0;                // T
  uint32_t averageSpeed = 0;           // S: bytes per second over the run
  uint32_t currentSpeed = 0;           // P
  uint32_t connectionsAsked = 0;       // R
  uint32_t busyConnections = 0;        // C: connections still open at the end
  int32_t serverCount = 0;             // U
  std::vector<ServerFigures> servers;  // as many as survived the 512-byte bound
};

struct SplitMessage {
  std::string text;                   // the message without the summary
  std::optional<RunSummary> summary;  // absent when the job never ran
};

// Splits a (UTF-8) final message. A summary cut short by the message bound keeps
// the server groups that are complete.
[[nodiscard]] SplitMessage splitMessage(std::string_view message);

}  // namespace zebnet::zebget
