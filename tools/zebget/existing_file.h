// A download whose FILE already exists (and is not an earlier zebget's
// unfinished one, nor to be replaced with --force): a rerun of a command, or
// of an interrupted list, must not stop at the files it already has.
//   - --no-clobber: skipped, nothing asked;
//   - otherwise FILE is compared with the server's length (--length, or the
//     first answer of a job that is stopped right there and whose file is
//     removed): the same length is "already complete" and skipped, another
//     length is refused as before (exit 2), FILE untouched either way.
#pragma once

#include <cstdint>
#include <string>

#include "job.h"
#include "signals.h"

namespace zebnet::zebget {

enum class ExistingVerdict {
  kComplete,  // FILE has the server's length: nothing to fetch
  kSkipped,   // --no-clobber
  kRefused,   // another length, or the length could not be learned
};

struct ExistingCheck {
  ExistingVerdict verdict = ExistingVerdict::kRefused;
  int exitCode = 0;                // 0 for kComplete and kSkipped
  std::vector<std::string> lines;  // what to print, without "zebget: "
  uint64_t fileLength = 0;
  uint64_t serverLength = 0;  // 0: not learned
};

// Decides for `request.output`, which exists.
[[nodiscard]] ExistingCheck checkExisting(const JobRequest& request, bool noClobber,
                                          SignalCatcher& signals);

// The server's length of the file `request` would fetch, through a job that
// stops at its first answer; the probe's own file is removed. 0 when no
// length was learned, with `failure` holding that job's outcome.
[[nodiscard]] uint64_t probeLength(const JobRequest& request, SignalCatcher& signals,
                                   JobOutcome& failure);

}  // namespace zebnet::zebget
