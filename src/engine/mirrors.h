// The mirrors of a job: the server table in the order of the URL group, each
// mirror's record of how it has served, and the rules that order them and
// choose the one for the next request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/job_status.h"
#include "net/http_client.h"
#include "net/target.h"
#include "platform/relaxed.h"
#include "zebnet.h"

namespace zebnet {

inline constexpr uint32_t kMaxServers = 10;
inline constexpr uint32_t kNoMeasurement = 0xFFFFFFFFu;  // minSpeed before any judged slot

namespace engine {
class Mirrors;
}  // namespace engine

// One parsed URL of the group and its record of how it has served.  Only the
// rules of engine::Mirrors below write it; everyone else reads it.
class ServerEntry {
 public:
  // Parsed once, when the job starts.
  [[nodiscard]] const net::Target& target() const noexcept { return target_; }
  // Chosen for a request at least once in this job: mirrors not tried yet
  // come first in the order.
  [[nodiscard]] bool chosen() const noexcept { return chosen_; }
  [[nodiscard]] uint32_t minSpeed() const noexcept { return minSpeed_.load(); }
  [[nodiscard]] uint32_t maxSpeed() const noexcept { return maxSpeed_.load(); }
  [[nodiscard]] bool disabled() const noexcept { return disabled_; }  // out of use
  // Passed over by the next choice that reaches it.
  [[nodiscard]] bool skipOnce() const noexcept { return skipOnce_; }
  [[nodiscard]] uint32_t failures() const noexcept { return failures_; }
  [[nodiscard]] uint32_t index() const noexcept { return index_; }
  [[nodiscard]] uint32_t lastError() const noexcept { return lastError_; }
  [[nodiscard]] bool badLength() const noexcept { return badLength_; }
  [[nodiscard]] bool noRanges() const noexcept { return noRanges_; }
  [[nodiscard]] uint32_t httpStatus() const noexcept { return httpStatus_; }
  [[nodiscard]] uint64_t bytes() const noexcept { return bytes_.load(); }
  [[nodiscard]] uint32_t responses() const noexcept { return responses_; }
  // Out of use because it ignored ranges while another mirror could serve:
  // the single-stream restart gives it back.
  [[nodiscard]] bool excludedNoRanges() const noexcept { return excludedNoRanges_; }
  // ZN_NOTIFY_ENCODED raised for this mirror.
  [[nodiscard]] bool encodingNoted() const noexcept { return encodingNoted_; }
  // Best connection rate measured on this mirror during the job (tail
  // sharing only, engine/tail_sharing.h).
  [[nodiscard]] uint32_t peakSpeed() const noexcept { return peakSpeed_; }
  // The mirror answered 429 or 503 with Retry-After (ZN_FLAG_VALIDATORS):
  // it is not asked before the tick count notBeforeMs while another can serve.
  [[nodiscard]] bool waitAsked() const noexcept { return waitAsked_; }
  [[nodiscard]] uint32_t notBeforeMs() const noexcept { return notBeforeMs_; }
  // The request (ConnSlot::requestId) whose failure was counted last: only an
  // answer to a later request that moves the file on clears the count.
  [[nodiscard]] uint64_t failedRequest() const noexcept { return failedRequest_; }
  [[nodiscard]] const PeerInfo& peer() const noexcept { return peer_; }

 private:
  friend class engine::Mirrors;

  // Every field to zero / null.
  void clear() noexcept;

  net::Target target_;
  bool chosen_;
  Relaxed<uint32_t> minSpeed_;
  Relaxed<uint32_t> maxSpeed_;
  bool disabled_;
  bool skipOnce_;
  uint32_t failures_;
  uint32_t index_;
  uint32_t lastError_;
  bool badLength_;
  bool noRanges_;
  uint32_t httpStatus_;
  Relaxed<uint64_t> bytes_;
  uint32_t responses_;
  bool excludedNoRanges_;
  bool encodingNoted_;
  uint32_t peakSpeed_;
  bool waitAsked_;
  uint32_t notBeforeMs_;
  uint64_t failedRequest_;
  PeerInfo peer_;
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

  [[nodiscard]] const ServerEntry& operator[](size_t i) const noexcept { return entries_[i]; }
  [[nodiscard]] const ServerEntry* data() const noexcept { return entries_.data(); }
  // Every entry of the table, also those beyond the group.
  [[nodiscard]] auto begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] auto end() const noexcept { return entries_.end(); }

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

  // The one rule of the job's retry budget.  A failed answer of mirror `i`
  // to request `requestId` (a cut, a time-out, a refused or misplaced
  // answer, a restart that brought nothing new) is counted against `limit`;
  // at the limit the mirror goes out of use, unless `keepInUse` (a time-out
  // blamed on a slow connection rather than on the mirror).
  void countFailure(uint32_t i, uint32_t limit, uint64_t requestId,
                    bool keepInUse = false) noexcept;
  // An answer to request `requestId` carried its segment beyond where any
  // earlier answer of the job had reached.  It clears the failures counted
  // before that request went out, never those of requests sent after it: a
  // connection that keeps streaming must not wipe out, again and again, the
  // refusals its mirror gives every other connection meanwhile.
  void noteProgress(uint32_t i, uint64_t requestId) noexcept;
  // Takes mirror `i` out of use for the rest of the job, not counted
  // against the retry limit: what it did does not get better by asking
  // again.  The second form records the error that made it so.
  void takeOutOfUse(uint32_t i) noexcept;
  void takeOutOfUse(uint32_t i, uint32_t error) noexcept;
  // Takes mirror `i` out of use because it ignores ranges while another
  // mirror can serve; the single-stream restart gives it back (startOver).
  void excludeNoRanges(uint32_t i) noexcept;
  // Mirror `i` is passed over by the next choice that reaches it (or passes
  // it), and is in use again after that.
  void skipOnce(uint32_t i) noexcept;
  // Chosen for a request: the mirrors not tried yet come first in the order.
  void markChosen(uint32_t i) noexcept;
  // The job has ended: every mirror counts as not tried for the next one.
  void forgetChoices() noexcept;
  // The run starts over on one connection: the mirrors excluded for
  // ignoring ranges are back in use, and no mirror is connected.
  void startOver() noexcept;
  // Every entry as before the URL group is read: cleared, numbered, without
  // a speed measured, none in the group.
  void resetGroup() noexcept;
  // The parsed URL of mirror `i`.
  void setTarget(uint32_t i, net::Target target) noexcept;

  // The figures of one answer.
  void recordStatus(uint32_t i, uint32_t httpStatus) noexcept;
  void recordError(uint32_t i, uint32_t error) noexcept;
  void notePeer(uint32_t i, const net::PeerAddress& peer) noexcept;
  void noteResponse(uint32_t i) noexcept;
  void addBytes(uint32_t i, uint64_t n) noexcept;
  void noteBadLength(uint32_t i) noexcept;
  void noteNoRanges(uint32_t i) noexcept;
  // True the first time it is asked for mirror `i`: the host hears once per
  // mirror that its answers came in an encoding.
  [[nodiscard]] bool noteEncoding(uint32_t i) noexcept;

  // The speed figures, rebuilt from the busy connections in every pass of
  // the supervision: forgetSpeeds clears them before the pass (the minimum
  // only when `measured`), the notes keep the best average, the lowest
  // current speed and the best millisecond rate.
  void forgetSpeeds(uint32_t i, bool measured) noexcept;
  void noteAverageSpeed(uint32_t i, uint32_t speed) noexcept;
  void noteCurrentSpeed(uint32_t i, uint32_t speed) noexcept;
  void notePeakSpeed(uint32_t i, uint32_t speed) noexcept;

  // The mirrors of the group still in use.
  [[nodiscard]] uint32_t usableCount() const noexcept;
  [[nodiscard]] bool inUse(uint32_t i) const noexcept { return !entries_[i].disabled_; }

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
