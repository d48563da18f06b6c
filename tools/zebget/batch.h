// A run of several downloads (-i, -j): the plan is made completely before the
// first request, so that a bad line, an unreadable list or .netrc, a folder that
// cannot be made or an unusable output file ends with exit 2 and no traffic.
//
// The downloads are the command line's URLs (one file, its mirrors), if any,
// then the list's lines in order. With -j N, N of them run at once, each with
// its own connections; every one is reported as it ends and a summary follows.
// A download whose NAME is already complete, or that --no-clobber skips,
// succeeds without a job, so the rerun of an interrupted list finishes it.
// The exit status is that of the first download in this order that did not
// succeed (0 when all did), or 128 + the signal when the run was interrupted;
// downloads not yet started when a signal arrives are not started.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "job.h"
#include "options.h"
#include "signals.h"

namespace zebnet::zebget {

struct PlannedDownload {
  std::string origin;            // "the command line", "FILE line 3"
  JobRequest request;            // into NAME.part (part_file.h)
  bool continueEarlier = false;  // NAME is an earlier zebget's unfinished download
  bool judgeExisting = false;    // NAME exists: skipped or compared first (existing_file.h)
};

struct RunPlan {
  std::vector<PlannedDownload> downloads;
  std::vector<std::string> warnings;  // printed before the run (a .netrc others can read)
  std::string error;                  // non-empty: the usage error
};

// Reads the list and the .netrc, creates --output-dir and checks every target.
[[nodiscard]] RunPlan planRun(const Options& options);

// Creates `folder` and its missing parents; returns the error or "", which
// names `forWhat` (the option that asked for the folder).
[[nodiscard]] std::string makeFolders(const std::string& folder,
                                      std::string_view forWhat = "--output-dir");

// The output path of a download with -P: a relative -o, or the default name of
// the first URL, inside the folder; an absolute -o as it is.
[[nodiscard]] std::string outputPathFor(const Options& options, const std::string& firstUrl);

// Sends every request of this process through `proxy` (the library's client reads
// the proxy from the environment); no_proxy no longer exempts any host.
void useProxy(const std::string& proxy);

// Runs the planned downloads; returns the exit status.
[[nodiscard]] int runPlan(const RunPlan& plan, const Options& options, SignalCatcher& signals);

}  // namespace zebnet::zebget
