// -m / --max-time: one limit for a whole download, its tries and the waits
// between them included. The job is cancelled when the limit passes (its
// FILE.part keeps what arrived, as after Ctrl-C) and the download ends with
// the time-out exit status and a line that names the limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "job.h"

namespace zebnet::zebget {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The deadline of a download that starts now; none without --max-time.
[[nodiscard]] Deadline deadlineFor(const JobRequest& request);

[[nodiscard]] bool passed(const Deadline& deadline);

// Milliseconds left before the deadline, at most `cap`.
[[nodiscard]] int millisecondsLeft(const Deadline& deadline, int cap);

// "download failed: gave up after the --max-time of 2 s" (no "zebget: ").
[[nodiscard]] std::string maxTimeLine(const JobRequest& request);

}  // namespace zebnet::zebget
