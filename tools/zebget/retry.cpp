#include "retry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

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

// 5xx, and 429: the server asks to be asked again later.
[[nodiscard]] bool serverStatusIs5xx(const ServerFigures& s) {
  return (s.httpStatus >= 500 && s.httpStatus <= 599) || s.httpStatus == 429;
}

[[nodiscard]] double randomJitter() {
  static thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(-1.0, 1.0)(engine);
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
  return retryNote(nextTry, policy.tries, policy.waitMs);
}

std::string retryNote(uint32_t nextTry, uint32_t tries, uint32_t waitMs) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", waitMs / 1000.0);
  return std::string("retrying in ") + seconds + " s (try " + std::to_string(nextTry) + " of " +
         std::to_string(tries) + ")";
}

uint32_t waitBeforeTry(uint32_t nextTry, const TryPolicy& policy,
                       std::optional<int64_t> retryAfterSeconds, double jitter, uint32_t& nominal) {
  const uint64_t most = policy.maxWaitMs;
  if (retryAfterSeconds) {
    const uint64_t asked = static_cast<uint64_t>(std::max<int64_t>(*retryAfterSeconds, 0));
    nominal = static_cast<uint32_t>(std::min(asked * 1000, most));
    return nominal;
  }
  uint64_t wait = policy.waitMs;
  for (uint32_t k = 2; k < nextTry && wait < most; ++k) wait *= 2;
  wait = std::min(wait, most);
  nominal = static_cast<uint32_t>(wait);
  const double moved = static_cast<double>(wait) * (1.0 + 0.2 * std::clamp(jitter, -1.0, 1.0));
  return static_cast<uint32_t>(std::min<double>(std::max(moved, 0.0), static_cast<double>(most)));
}

std::optional<int64_t> askedRetryAfter(const JobOutcome& outcome) {
  const SplitMessage split = splitMessage(outcome.message);
  std::optional<int64_t> longest;
  for (size_t k = 0; k < outcome.facts.retryAfter.size(); ++k) {
    if (!outcome.facts.retryAfter[k]) continue;
    // Only the answers that asked to come back later count.
    if (split.summary && k < split.summary->servers.size()) {
      const uint32_t status = split.summary->servers[k].httpStatus;
      if (status != 429 && status != 503) continue;
    }
    longest = std::max(longest.value_or(0), *outcome.facts.retryAfter[k]);
  }
  return longest;
}

JobOutcome runWithTries(const JobRequest& request, const TryPolicy& policy, SignalCatcher& signals,
                        const JobView& view) {
  JobRequest timed = request;
  timed.deadline = deadlineFor(request);
  JobOutcome outcome = runJob(timed, signals, view);
  for (uint32_t next = 2; next <= policy.tries && worthRetrying(outcome); ++next) {
    uint32_t nominal = 0;
    const uint32_t waitMs =
        waitBeforeTry(next, policy, askedRetryAfter(outcome),
                      policy.jitter ? policy.jitter() : randomJitter(), nominal);
    if (view.note) {
      view.note(request.output + ": " + explainError(outcome.error, outcome.message) + "; " +
                retryNote(next, policy.tries, nominal));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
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
