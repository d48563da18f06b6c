// One seeded fault scenario: three mirrors of a 32 MiB file, each answering
// its first requests with faults drawn from the seed (dropped connections,
// error statuses, stalls, lying lengths, ignored ranges, slow rates, chunked
// bodies cut before their end, misplaced ranges, untrustworthy length fields,
// credentials wanted, requests never answered, heads trickled past the
// receive time-out; now and then a mirror that cuts every chunked answer, or
// one that misplaces every range while its first stream crawls), a job over
// all three with some of the job's switches and options drawn too (tail
// sharing, early mirrors, a rate limit, a short receive time-out, a SHA-256
// check), then a follow-up job with resume on once the faults are switched
// off.  The outcome is judged by the rules every job must keep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "httpd/faults.h"

namespace zebnet::faults {

inline constexpr uint64_t kScenarioFileSize = 32ull << 20;
inline constexpr uint32_t kMirrors = 3;

struct ScenarioPlan {
  uint32_t seed = 0;
  uint32_t connections = 5;
  uint32_t retryLimit = 2;
  uint32_t resume = 1;
  bool verifyMd5 = false;
  bool giveLength = false;        // the host names the file's length
  uint64_t cancelAfterBytes = 0;  // the host cancels the first job once this much arrived
  uint32_t flags = 0;      // ZN_FLAG_TAIL_SHARING, ZN_FLAG_EARLY_MIRRORS, ZN_FLAG_QUICK_START
  uint64_t rateLimit = 0;  // ZnOptions.rateLimit of the first job
  uint32_t receiveTimeoutMs = 0;  // non-zero: some requests are never answered
  bool sha256 = false;            // the job checks a SHA-256 (instead of an MD5)
  // With ZN_FLAG_VALIDATORS in flags: the mirrors name their file's version
  // on every answer, and the file may be replaced by another version (seed
  // + 1, size + sizeDelta) on every mirror at once, after `replaceAfter`
  // answers of the group in all, or between the two jobs.  A replaced file
  // comes with neither the host's length nor a digest (they would name the
  // old version).
  httpd::Faults::Versions versions{};
  enum class Replace { kNone, kDuring, kBetween };
  Replace replace = Replace::kNone;
  // faults[m][n]: what mirror m does to its (n+1)-th request; later requests
  // are served well.
  std::vector<std::vector<httpd::Faults>> faults;
};

// Everything drawn from the seed; the same seed gives the same plan.
[[nodiscard]] ScenarioPlan planScenario(uint32_t seed);
// A line naming the plan's faults, for a failure report.
[[nodiscard]] std::string describe(const ScenarioPlan& plan);

struct ScenarioOutcome {
  int32_t firstError = 0;
  std::string firstMessage;
  bool firstExact = false;     // the first job succeeded with the exact file
  bool leftResumable = false;  // the first job failed and left a valid record
  uint64_t keptBytes = 0;
  int32_t followError = 0;
  bool finalExact = false;  // the file is exact after the follow-up
  bool replaced = false;    // the file was another version at the end
  bool lost = false;        // a rule was broken
  std::string why;          // what was broken
};

// Runs the scenario in folder `dir` (which must exist).
[[nodiscard]] ScenarioOutcome runScenario(const ScenarioPlan& plan, const std::string& dir);

}  // namespace zebnet::faults
