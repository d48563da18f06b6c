// The status line for logs: when stderr is not a terminal (a file, a pipe, a
// CI job), a long download still says how far it is, once every
// --progress-interval seconds (default 10), as a plain line with no control
// character. -q and --json keep the log quiet; -v has its own, more frequent
// lines with the per-connection speeds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "progress_bar.h"

namespace zebnet::zebget {

struct Options;

// The interval of the status lines for these options, in ms; 0: none.
[[nodiscard]] uint32_t statusIntervalMs(const Options& options);

// Says when the next line is due: one interval after the first sample, then
// every interval.
class StatusLineTimer {
 public:
  explicit StatusLineTimer(uint32_t intervalMs) : interval_(intervalMs) {}
  [[nodiscard]] bool due(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point next_{};
  bool started_ = false;
};

// "zebget: f.bin: 12.0 MiB of 100.0 MiB (12%), 3.4 MiB/s, 5 connections";
// without a known length "zebget: f.bin: 12.0 MiB, 3.4 MiB/s, 5 connections".
[[nodiscard]] std::string statusLine(std::string_view name, const ProgressSample& sample);

}  // namespace zebnet::zebget
