// --tries and --retry-wait: a whole job that failed on the server's side is run
// again after a wait. Server-side means
//   - an HTTP status 500 to 599 as the last answer of at least one mirror,
//   - connection refused (12029), reset or cut (12030, 12031), no valid answer
//     (12152), a time-out (12002), a stall (-14), a rate too low to go on (-11),
//     a response that ended before its part (-20),
// as the job's error or, when every mirror was dropped (-4), as one mirror's
// last error. A 4xx status, a local file error, a digest mismatch, a usage or
// TLS problem and an interruption are never retried.
#pragma once

#include <cstdint>

#include "job.h"
#include "signals.h"

namespace zebnet::zebget {

// Whether another try could succeed where this one failed.
[[nodiscard]] bool worthRetrying(const JobOutcome& outcome);

struct TryPolicy {
  uint32_t tries = 1;  // runs in all
  uint32_t waitMs = 0;
};

// Runs the job up to `policy.tries` times while it fails on the server's side,
// telling each new try through view.note. A signal during the wait ends it at
// once with the last try's outcome (marked with the signal).
[[nodiscard]] JobOutcome runWithTries(const JobRequest& request, const TryPolicy& policy,
                                      SignalCatcher& signals, const JobView& view);

// "retrying in 0.5 s (try 2 of 3)".
[[nodiscard]] std::string retryNote(uint32_t nextTry, const TryPolicy& policy);

}  // namespace zebnet::zebget
