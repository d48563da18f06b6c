// The display of several downloads at once: on a terminal one line per running
// download, redrawn in place as a block at the bottom (ANSI cursor up and
// erase); elsewhere a status line per download now and then (status_line.h),
// more often with --verbose.
// Every other line the jobs print goes through print(), which takes the block
// away first, so text and block never mix.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "progress_bar.h"
#include "status_line.h"

namespace zebnet::zebget {

class MultiProgress {
 public:
  // `terminal`: stderr is a terminal and progress is wanted (not --quiet).
  // `statusIntervalMs`: elsewhere, a status line per download this often
  // (status_line.h; 0: none).
  MultiProgress(bool terminal, bool verbose, size_t slots, uint32_t statusIntervalMs = 0);
  ~MultiProgress();
  MultiProgress(const MultiProgress&) = delete;
  MultiProgress& operator=(const MultiProgress&) = delete;

  // The download `name` now runs in `slot` (or, with an empty name, none does).
  void assign(size_t slot, std::string name);
  void update(size_t slot, const ProgressSample& sample);
  // Runs `write` (which prints lines to stderr or stdout) with the block away.
  void print(const std::function<void()>& write);

 private:
  struct Slot {
    std::string name;
    std::string line;
    std::chrono::steady_clock::time_point nextPlainLine{};
    StatusLineTimer statusLines{0};
  };
  void clearLocked();
  void drawLocked();
  void write(const std::string& text) const;

  std::mutex lock_;
  bool terminal_;
  bool verbose_;
  uint32_t statusIntervalMs_;
  std::vector<Slot> slots_;
  size_t drawnLines_ = 0;
  std::chrono::steady_clock::time_point nextDraw_{};
};

// The text of one download's line for `width` columns: its name, then the bar.
[[nodiscard]] std::string multiProgressLine(const std::string& name, const ProgressSample& sample,
                                            size_t width);

}  // namespace zebnet::zebget
