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
#include <functional>
#include <optional>

#include "job.h"
#include "signals.h"

namespace zebnet::zebget {

// Whether another try could succeed where this one failed.
[[nodiscard]] bool worthRetrying(const JobOutcome& outcome);

struct TryPolicy {
  TryPolicy(uint32_t triesInAll, uint32_t firstWaitMs, uint32_t mostWaitMs = 120000)
      : tries(triesInAll), waitMs(firstWaitMs), maxWaitMs(mostWaitMs) {}

  uint32_t tries = 1;           // runs in all
  uint32_t waitMs = 0;          // before the second try; each next one waits twice as long
  uint32_t maxWaitMs = 120000;  // no wait is longer, Retry-After's included
  // The spread of each doubled wait: a value in [-1, 1] per wait, the wait
  // taken 20 % of it shorter or longer. Null: drawn at random.
  std::function<double()> jitter;
};

// The wait before try `nextTry` (2: the first new try) in milliseconds: the
// seconds a server asked for with Retry-After on a 429 or 503, else waitMs
// doubled for each try after the second and moved by the jitter; never above
// maxWaitMs. `nominal` gets the wait before the jitter, as the note says it.
[[nodiscard]] uint32_t waitBeforeTry(uint32_t nextTry, const TryPolicy& policy,
                                     std::optional<int64_t> retryAfterSeconds, double jitter,
                                     uint32_t& nominal);

// The longest Retry-After that a mirror whose last answer was 429 or 503 sent.
[[nodiscard]] std::optional<int64_t> askedRetryAfter(const JobOutcome& outcome);

// Runs the job up to `policy.tries` times while it fails on the server's side,
// telling each new try through view.note. A signal during the wait ends it at
// once with the last try's outcome (marked with the signal).
[[nodiscard]] JobOutcome runWithTries(const JobRequest& request, const TryPolicy& policy,
                                      SignalCatcher& signals, const JobView& view);

// "retrying in 0.5 s (try 2 of 3)".
[[nodiscard]] std::string retryNote(uint32_t nextTry, const TryPolicy& policy);
// The same for a wait of `waitMs`.
[[nodiscard]] std::string retryNote(uint32_t nextTry, uint32_t tries, uint32_t waitMs);

}  // namespace zebnet::zebget
