// The mirrors of a job: the server table in the order of the URL group, each
// mirror's record of how it has served, and the rules that order them and
// choose the one for the next request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/job_status.h"
#include "net/target.h"
#include "platform/relaxed.h"
#include "zebnet.h"

namespace zebnet {

inline constexpr uint32_t kMaxServers = 10;

// One parsed URL of the group.
struct ServerEntry {
  net::Target target;  // parsed once, when the job starts
  // Chosen for a request at least once in this job: mirrors not tried yet
  // come first in the order.
  bool chosen;
  Relaxed<uint32_t> minSpeed;
  Relaxed<uint32_t> maxSpeed;
  uint32_t disabled;
  uint32_t skipOnce;
  uint32_t failures;
  uint32_t index;
  uint32_t lastError;
  uint32_t badLength;
  uint32_t noRanges;
  uint32_t httpStatus;
  Relaxed<uint64_t> bytes;
  uint32_t responses;
  uint32_t excludedNoRanges;
  uint32_t encodingNoted;  // ZN_NOTIFY_ENCODED raised for this mirror
  // Best connection rate measured on this mirror during the job (tail
  // sharing only, engine/tail_sharing.h).
  uint32_t peakSpeed;
  // The mirror answered 429 or 503 with Retry-After (ZN_FLAG_VALIDATORS):
  // it is not asked before the tick count notBeforeMs while another can serve.
  uint32_t waitAsked;
  uint32_t notBeforeMs;
  // The request (ConnSlot::requestId) whose failure was counted last: only an
  // answer to a later request that moves the file on clears the count.
  uint64_t failedRequest;
  PeerInfo peer;

  // Every field to zero / null.
  void clear() noexcept;
};

namespace engine {

// A peer record that says "not connected" (error 10057, no address).
void markNotConnected(PeerInfo& peer) noexcept;

// True when b is to be tried before a: usable servers first, then mirrors not
// yet chosen, fewer failures, higher measured minimum speed (compared as
// signed, so "no measurement" ranks below any measured speed), lower position
// in the URL group.
[[nodiscard]] bool comesFirst(const ServerEntry& b, const ServerEntry& a) noexcept;

// Fills order[0..count-1] with the server indices in the order to try them.
void orderServers(const ServerEntry* servers, uint32_t count, uint32_t* order) noexcept;

class Mirrors {
 public:
  // Every entry cleared, numbered in group order and not connected.
  Mirrors() noexcept;

  [[nodiscard]] ServerEntry& operator[](size_t i) noexcept { return entries_[i]; }
  [[nodiscard]] const ServerEntry& operator[](size_t i) const noexcept { return entries_[i]; }
  [[nodiscard]] ServerEntry* data() noexcept { return entries_.data(); }
  [[nodiscard]] const ServerEntry* data() const noexcept { return entries_.data(); }
  // Every entry of the table, also those beyond the group.
  [[nodiscard]] auto begin() noexcept { return entries_.begin(); }
  [[nodiscard]] auto end() noexcept { return entries_.end(); }

  // The mirrors of the job's URL group.
  [[nodiscard]] uint32_t count() const noexcept { return count_; }
  void setCount(uint32_t count) noexcept { count_ = count; }

  // The mirror for the next request: the first of the order that is in use
  // and not to be passed over once; -1 when none is left.  While it looks,
  // the status says no server is left; a choice clears the code.
  [[nodiscard]] int32_t chooseServer(JobStatus& status) noexcept;
  // The same, passing over the mirrors that asked to be asked again later
  // than `nowMs` (Retry-After) as long as another one can be chosen.
  [[nodiscard]] int32_t chooseServer(JobStatus& status, uint32_t nowMs) noexcept;
  // A mirror's answer asked, with Retry-After, not to be asked again for
  // `seconds` from `nowMs`.
  void noteRetryAfter(uint32_t server, int64_t seconds, uint32_t nowMs) noexcept;
  // Whether a mirror of the group is in use, not chosen yet in this job and
  // not to be passed over: the next choice then falls on such a mirror.
  [[nodiscard]] bool untriedLeft() const noexcept;
  // The mirror the next choice would fall on (-1: none), changing nothing.
  [[nodiscard]] int32_t nextChoice() const noexcept;
  // The same for the choice at `nowMs` that passes over the mirrors that
  // asked to wait (Retry-After); it forgets the waits that are over.
  [[nodiscard]] int32_t nextChoice(uint32_t nowMs) noexcept;

  // The one rule of the job's retry budget.  A failed answer of `server` to
  // request `requestId` (a cut, a time-out, a refused or misplaced answer, a
  // restart that brought nothing new) is counted against `limit`; at the
  // limit the mirror goes out of use, unless `keepInUse` (a time-out blamed
  // on a slow connection rather than on the mirror).
  static void countFailure(ServerEntry& server, uint32_t limit, uint64_t requestId,
                           bool keepInUse = false) noexcept;
  // An answer to request `requestId` carried its segment beyond where any
  // earlier answer of the job had reached.  It clears the failures counted
  // before that request went out, never those of requests sent after it: a
  // connection that keeps streaming must not wipe out, again and again, the
  // refusals its mirror gives every other connection meanwhile.
  static void noteProgress(ServerEntry& server, uint64_t requestId) noexcept;

 private:
  // Takes the mirrors still waiting at `nowMs` out of use (held), for one
  // choice; whether there were any.  giveBack undoes it.
  bool holdBackWaiting(uint32_t nowMs, bool (&held)[kMaxServers]) noexcept;
  void giveBack(const bool (&held)[kMaxServers]) noexcept;

  std::array<ServerEntry, kMaxServers> entries_;
  uint32_t count_ = 0;
};

}  // namespace engine
}  // namespace zebnet
