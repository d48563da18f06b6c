#include "retry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "errors.h"
#include "max_time.h"
#include "summary.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

[[nodiscard]] bool serverSideCode(int64_t code) {
  switch (code) {
    case 12002:  // time-out
    case 12029:  // cannot connect
    case 12030:  // connection aborted
    case 12031:  // connection reset
    case 12152:  // no valid answer
    case ZN_ERR_STALLED:
    case ZN_ERR_TOO_SLOW:
    case ZN_ERR_SHORT_DATA:
      return true;
    default:
      return false;
  }
}

[[nodiscard]] bool serverStatusIs5xx(const ServerFigures& s) {
  return s.httpStatus >= 500 && s.httpStatus <= 599;
}

}  // namespace

bool worthRetrying(const JobOutcome& outcome) {
  if (!outcome.started || outcome.signal != 0 || outcome.maxTimeReached || outcome.error == ZN_OK) {
    return false;
  }
  if (serverSideCode(outcome.error)) return true;
  if (outcome.error != ZN_ERR_HTTP_STATUS && outcome.error != ZN_ERR_NO_VALID_SERVER) return false;
  const SplitMessage split = splitMessage(outcome.message);
  if (!split.summary) return false;
  for (const ServerFigures& s : split.summary->servers) {
    if (serverStatusIs5xx(s)) return true;
    if (outcome.error == ZN_ERR_NO_VALID_SERVER && serverSideCode(s.lastError)) return true;
  }
  return false;
}

std::string retryNote(uint32_t nextTry, const TryPolicy& policy) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", policy.waitMs / 1000.0);
  return std::string("retrying in ") + seconds + " s (try " + std::to_string(nextTry) + " of " +
         std::to_string(policy.tries) + ")";
}

JobOutcome runWithTries(const JobRequest& request, const TryPolicy& policy, SignalCatcher& signals,
                        const JobView& view) {
  JobRequest timed = request;
  timed.deadline = deadlineFor(request);
  JobOutcome outcome = runJob(timed, signals, view);
  for (uint32_t next = 2; next <= policy.tries && worthRetrying(outcome); ++next) {
    if (view.note) {
      view.note(request.output + ": " + explainError(outcome.error, outcome.message) + "; " +
                retryNote(next, policy));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(policy.waitMs);
    while (signals.caught() == 0 && !passed(timed.deadline)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int cap = static_cast<int>(std::min<int64_t>(left.count(), 100));
      (void)signals.wait(std::max(1, millisecondsLeft(timed.deadline, cap)));
    }
    if (signals.caught() != 0) {
      outcome.signal = signals.caught();
      return outcome;
    }
    if (passed(timed.deadline)) {
      outcome.maxTimeReached = true;
      return outcome;
    }
    outcome = runJob(timed, signals, view);
  }
  return outcome;
}

}  // namespace zebnet::zebget
