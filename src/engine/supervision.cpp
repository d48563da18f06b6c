// The supervision pass and the reported-speed smoothing; see
// engine/supervision.h for what a pass does and why.
#include "engine/supervision.h"

#include <algorithm>
#include <iterator>

#include "diag/messages.h"
#include "engine/requests.h"
#include "engine/speed_history.h"
#include "engine/tail_sharing.h"

namespace zebnet {

namespace {

using Parts = engine::Supervision::Parts;

using engine::kFastEnoughRate;
using engine::kJudgeAfterBytes;
using engine::kJudgeAfterSeconds;
using engine::kMinimumRate;
using engine::kRateCheckBytes;
using engine::kRateCheckSeconds;
using engine::kSlowRatio;
using engine::kStallSeconds;
using engine::kWindowSeconds;

[[nodiscard]] bool busy(const ConnSlot& slot) noexcept { return slot.request != nullptr; }

// The per-server figures are rebuilt from the busy slots in every pass.
void clearServerFigures(const Parts& o) {
  for (uint32_t k = 0; k < o.mode.openConnections(); ++k) {
    const ConnSlot& slot = o.slots[k];
    if (!busy(slot)) continue;
    o.servers.forgetSpeeds(slot.server, slot.curSpeed != 0);
  }
}

enum class WakeOutcome { kGoOn, kEndRun, kFilePresent };

// Books the bytes of the waking slot and decides whether the file is now
// complete or has grown beyond its planned end.
WakeOutcome settleWakingSlot(const Parts& o, uint32_t w, int64_t& tickBytes, uint32_t doneFlag) {
  ConnSlot& slot = o.slots[w];
  slot.bytes += static_cast<uint64_t>(tickBytes);
  slot.windowBytes += static_cast<uint64_t>(tickBytes);

  Segment* const own = slot.segment >= 0 ? &o.plan[slot.segment] : nullptr;
  const Segment& last = o.plan[o.mode.openConnections() - 1];
  if (own != nullptr && last.end != 0 && own->pos > last.end) {
    // A server sent more than the file holds: the partial file cannot be
    // trusted for a later resume.
    o.run.distrustFile();
    o.status.fail(ZN_ERR_TOO_MUCH_DATA, diag::Msg::kTooMuchData, slot.server + 1);
    return WakeOutcome::kEndRun;
  }

  if (o.mode.openConnections() == 1 || o.plan[0].end == 0) {
    // One segment (or no length known): the data handling has seen the end.
    return doneFlag == 1 ? WakeOutcome::kFilePresent : WakeOutcome::kGoOn;
  }

  for (uint32_t k = 0; k < o.mode.openConnections(); ++k) {
    if (!o.plan[k].complete()) return WakeOutcome::kGoOn;
  }
  if (own != nullptr && own->pos > own->end) {
    // The stream ran on into a segment that was already complete and
    // counted: those bytes are not new.
    tickBytes -= static_cast<int64_t>(own->pos - own->end);
    own->pos = own->end;
  }
  return WakeOutcome::kFilePresent;
}

// Updates every busy slot's speeds and the servers' figures; returns the best
// current speed among the judged slots (0 when none is judged).
uint32_t measureConnections(const Parts& o, uint32_t now) {
  uint32_t maxCur = 0;
  for (uint32_t k = 0; k < o.mode.openConnections(); ++k) {
    ConnSlot& slot = o.slots[k];
    if (!busy(slot)) continue;
    uint32_t age = now - slot.startTime;
    if (age == 0) age = 1;
    slot.avgSpeed = static_cast<uint32_t>(slot.bytes / age);
    o.servers.noteAverageSpeed(slot.server, slot.avgSpeed);

    if (age <= kJudgeAfterSeconds && slot.bytes <= kJudgeAfterBytes) continue;
    slot.curSpeed = slot.avgSpeed != 0 ? slot.avgSpeed.load() : 1u;
    o.servers.noteCurrentSpeed(slot.server, slot.curSpeed);
    maxCur = std::max<uint32_t>(maxCur, slot.curSpeed);

    const uint32_t window = now - slot.windowStart;
    if (window > kWindowSeconds) {
      const auto rate = static_cast<uint32_t>(slot.windowBytes / window);
      slot.windowSpeed = rate != 0 ? rate : 1u;
      slot.windowBytes = 0;
      slot.windowStart = now;
    }
  }
  return maxCur;
}

[[nodiscard]] bool slowLink(uint32_t curSpeed, uint32_t maxCur) noexcept {
  if (curSpeed < kMinimumRate) return true;
  return maxCur / curSpeed >= kSlowRatio && curSpeed < kFastEnoughRate;
}

// Under a rate limit every connection is held to its share of it (the
// limit over the busy connections): one that runs at half its share or more
// is as fast as the limit lets it be, however it compares with the others
// or with the absolute floor, and a new request could not do better.
[[nodiscard]] bool withinShare(const Parts& o, const ConnSlot& slot, uint32_t now) noexcept {
  const uint64_t limit = o.spec.options.rateLimit;
  if (limit == 0) return false;
  uint64_t busyCount = 0;
  for (uint32_t k = 0; k < o.mode.openConnections(); ++k) busyCount += busy(o.slots[k]) ? 1 : 0;
  // bytes / age >= limit / busy / 2, on the request's own bytes and age: at
  // a few bytes per second the whole-second average rounds a connection
  // that keeps its share down to nothing.  The integer quotient is exact
  // here (floor(x) >= n exactly when x >= n).
  const uint32_t age = std::max<uint32_t>(now - slot.startTime, 1);
  return slot.bytes * 2 * busyCount / age >= limit;
}

// Replaces judged connections that are slow outright or far slower than the
// best one with a fresh request for the same segment, on whichever server
// the choice now prefers.  False: the run must end (no replacement could be
// issued and nothing else is running).
bool replaceSlowLinks(const Parts& o, uint32_t now, uint32_t maxCur, int32_t w,
                      int64_t& tickBytes) {
  // A single stream fills the file from wherever it stands and may come
  // from a server without random access; a replacement would have to ask
  // for a range, and an answer from byte 0 must never land at a later file
  // position.  Such a stream is left alone.
  if (o.mode.singleStream() != 0) return true;

  for (uint32_t k = 0; k < o.mode.openConnections(); ++k) {
    ConnSlot& slot = o.slots[k];
    if (!busy(slot)) continue;
    // A connection not judged yet is left alone, except that with tail
    // sharing one far slower than the fastest mirror may move early.
    const bool judged = slot.curSpeed != 0;
    if (!judged && !o.spec.flags.tailSharing) continue;
    if (withinShare(o, slot, now)) continue;
    // A connection a sink's window has held runs at the sink's pace, which
    // another request could not better.
    if (o.delivery.paced(k, slot.requestId)) continue;
    const bool slow = judged && slowLink(slot.curSpeed, maxCur);
    if (!slow && !(o.spec.flags.tailSharing &&
                   o.tailSharing.shouldMoveFarBehind(o.run.tailMode(), k, maxCur)))
      continue;
    const int32_t segment = slot.segment;
    if (segment < 0) continue;  // nothing to ask for again
    o.requests.closeSlot(k);
    const bool issued = slow ? o.requests.issueRequest(k, static_cast<uint32_t>(segment))
                             : o.tailSharing.issueOnFastest(k, static_cast<uint32_t>(segment));
    if (!issued && !o.run.workLeft()) return false;
    if (static_cast<int32_t>(k) == w && o.status.receivedLength == 0) tickBytes = 0;
  }
  return true;
}

// Gives the slot freed by the segment plan the first unfinished segment that
// nobody works on.  False: the run must end.
//
// The bytes of this wake-up are left as the plan corrected them: a freed slot
// is one whose stream was just closed after being settled, so every byte it
// wrote has been counted exactly once already, and dropping them here (as the
// slow-link replacement does for a first wake-up) would only make the
// received length fall short of what is on disk.
bool employFreedSlot(const Parts& o, int32_t freedSlot) {
  if (freedSlot < 0) return true;
  // A sink job's free slot works within the window (engine/delivery_plan.h).
  if (o.delivery.active() && o.delivery.employedSlots() != 0) {
    return o.run.employWithinWindow(static_cast<uint32_t>(freedSlot));
  }
  for (uint32_t i = 0; i < o.mode.openConnections(); ++i) {
    const Segment& segment = o.plan[i];
    if (segment.complete() || segment.owner != -1) continue;
    return o.requests.issueRequest(static_cast<uint32_t>(freedSlot), i) || o.run.workLeft();
  }
  // Nothing planned is left: the slot stays idle, unless it may share the
  // tail of a segment that would otherwise finish last (or, for a job that
  // takes a digest, help the segment at the front).
  if (!o.spec.flags.tailSharing) return true;
  // The pace matters, and the clock is read, only for a job that takes a digest.
  const engine::DigestPace pace = o.spec.takesDigest() ? o.run.digestPace() : engine::DigestPace{};
  return o.tailSharing.employAfterPlan(o.run.tailMode(), pace, static_cast<uint32_t>(freedSlot));
}

}  // namespace

bool engine::Supervision::superviseTick(Now passTime, int32_t w, int64_t& tickBytes,
                                        uint32_t& doneFlag) {
  const Parts& run = p_;
  // One reading of the clock for the whole pass, so every rule sees the
  // same moment: whole seconds for the slow-link and run rules,
  // milliseconds for the tail-sharing rates.
  const uint32_t now = passTime.seconds();
  const bool wakingSlot = w >= 0 && static_cast<uint32_t>(w) < kSlotCount;
  int32_t freedSlot = -1;

  if (wakingSlot && tickBytes > 0) {
    times_.lastData = now;
  } else if (times_.lastData != 0 && now - times_.lastData > kStallSeconds) {
    run.status.fail(ZN_ERR_STALLED, diag::Msg::kReceiveTimeout);
    return false;
  }

  clearServerFigures(run);

  if (wakingSlot && run.mode.openConnections() != 0 && (tickBytes > 0 || doneFlag == 1)) {
    switch (settleWakingSlot(run, static_cast<uint32_t>(w), tickBytes, doneFlag)) {
      case WakeOutcome::kEndRun:
        return false;
      case WakeOutcome::kFilePresent:
        doneFlag = 1;
        return true;
      case WakeOutcome::kGoOn:
        break;
    }
  }

  const uint32_t maxCur = measureConnections(run, now);
  if (run.spec.flags.tailSharing) run.tailSharing.measureRates(passTime.ms);

  // The overall rate counts the bytes found at resume too, so a resumed run
  // is measured with them.  A run that receives nothing at all is ended
  // here once the check applies (its average is 0).
  const uint32_t elapsed = now - times_.start;
  const uint64_t received = run.status.receivedLength;
  if (elapsed != 0 && (elapsed > kRateCheckSeconds || received > kRateCheckBytes)) {
    // The limit is tested on the full quotient: a resumed file of several
    // GiB in the run's first seconds must not wrap into a "too slow" figure.
    const uint64_t average = received / elapsed;
    run.status.averageSpeed = static_cast<uint32_t>(average);
    if (average < engine::tooSlowBelow(run.spec.options.rateLimit)) {
      run.status.fail(ZN_ERR_TOO_SLOW, diag::Msg::kTooSlow);
      return false;
    }
  }

  run.status.currentSpeed =
      engine::advanceSpeedHistory(speedHistory_, times_.sample, times_.start, now, tickBytes);

  if (wakingSlot && tickBytes > 0 && run.mode.singleStream() == 0) {
    // doneFlag 1 here: the waking slot's response has ended (its segment is
    // complete, the connection has nothing more to give).
    const bool streamEnded = doneFlag == 1;
    doneFlag = run.requests.settleStream(static_cast<uint32_t>(w), tickBytes, freedSlot);
    if (doneFlag == 1) return true;
    // A stream that ended early (a dropped connection) past its segment may
    // just have taken the next segment over; it will never deliver a byte
    // of it, so the slot is freed and the segment asked for again from
    // where the stream stopped.
    if (streamEnded && busy(run.slots[w])) {
      run.requests.closeSlot(static_cast<uint32_t>(w));
      freedSlot = w;
    }
  }

  if (!replaceSlowLinks(run, now, maxCur, w, tickBytes)) return false;
  if (!employFreedSlot(run, freedSlot)) return false;
  if (run.spec.flags.tailSharing && !run.tailSharing.shareTailWithIdleSlots(run.run.tailMode()))
    return false;

  doneFlag = 0;
  return true;
}

uint32_t engine::Supervision::smoothSpeed(JobStatus& status) noexcept {
  status.reportedSpeed = engine::smoothedSpeed(status.currentSpeed, status.reportedSpeed);
  return status.reportedSpeed;
}

void engine::Supervision::startRun(uint32_t seconds) noexcept {
  std::fill(std::begin(speedHistory_), std::end(speedHistory_), 0u);
  times_ = Times{.start = seconds, .sample = seconds, .lastData = 0};
}

void engine::Supervision::setSpeedHistory(
    std::span<const uint32_t, kHistorySeconds> history) noexcept {
  std::copy(history.begin(), history.end(), std::begin(speedHistory_));
}

}  // namespace zebnet
