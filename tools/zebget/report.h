// What zebget tells the user: the live display while a job runs (the bar on a
// terminal, periodic plain lines elsewhere: status_line.h, more often with -v) and the final
// report. All of it goes to stderr; stdout carries only the --json object.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "failure.h"
#include "figures.h"
#include "job.h"
#include "progress_bar.h"
#include "status_line.h"

namespace zebnet::zebget {

struct DisplaySettings {
  bool quiet = false;
  bool verbose = false;
  bool terminal = false;          // stderr is a terminal: draw the bar
  uint32_t statusIntervalMs = 0;  // not a terminal: a status line this often (status_line.h)
  std::string name;               // the file the status lines name
};

class Reporter {
 public:
  explicit Reporter(const DisplaySettings& settings);

  // The callbacks runJob uses while the job runs.
  [[nodiscard]] JobView view();
  // Wipes the bar before the final report.
  void endProgress();

  void info(std::string_view line);    // unless --quiet
  void detail(std::string_view line);  // only with --verbose
  void error(std::string_view line);   // always

  [[nodiscard]] const DisplaySettings& settings() const { return settings_; }

 private:
  void progress(const ProgressSample& librarySample);

  DisplaySettings settings_;
  ProgressBar bar_;
  SpeedMeter speed_;
  std::chrono::steady_clock::time_point nextPlainLine_{};
  StatusLineTimer statusLines_;
};

// What the failure lines name: the mirrors, the target file, the proxy.
[[nodiscard]] FailureContext failureContext(const JobRequest& request);

// The exit status for an outcome: 0 success, the kind's code for a failure (see
// exit_codes.h), 128 + signal when the user interrupted a job that then did not
// complete.
[[nodiscard]] int exitCodeFor(const JobOutcome& outcome);

// The final lines: success with size, time, rate and digest; or the English
// line(s) saying what failed and where (the code and the library's own message
// only with -v); the resume hint after an interruption. `serverTable` adds peers and per-server
// figures (always shown by the demo, by -v otherwise).
void reportOutcome(Reporter& reporter, const JobRequest& request, const JobOutcome& outcome,
                   bool serverTable);

// Lower-case hex of a digest.
[[nodiscard]] std::string hexDigest(const std::array<uint8_t, 16>& digest);

}  // namespace zebnet::zebget
