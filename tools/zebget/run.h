// One complete zebget run around a job: signals caught, display set up, job run,
// final report and --json object printed; returns the exit status.
#pragma once

#include <string>

#include "job.h"
#include "options.h"
#include "signals.h"

namespace zebnet::zebget {

// `serverTable` shows peers and per-server figures at the end (the demo, -v).
[[nodiscard]] int runAndReport(const JobRequest& request, const Options& options,
                               SignalCatcher& signals, bool serverTable);

// "zebget/1.0.0": the User-Agent sent unless -A names another.
[[nodiscard]] std::string defaultUserAgent();

// The job a command line asks for, with the output path already decided.
[[nodiscard]] JobRequest requestFrom(const Options& options, const std::string& output);

}  // namespace zebnet::zebget
