// Tail sharing: an opt-in refinement of the segment plan for mirrors of
// different speed (ZN_FLAG_TAIL_SHARING).
//
// The plan fixes its boundaries at the first response, so with one slow
// mirror the end of the job waits for the one connection that got a segment
// there, while the fast connections have long finished.  Three rules act on
// measured speeds only (the server order at the start is untouched):
//
//   - Sharing a tail.  A slot freed by the plan when no planned segment is
//     left takes the far end of the segment that would finish last: a new
//     boundary is put into that segment's remaining range, a multiple of
//     kSegmentUnit, where its owner and the freed slot (at the speed of the
//     fastest mirror measured) would finish together; an owner far slower
//     than that keeps only the least, as more slots are likely to come free
//     and share the rest.  The new request goes to that fastest mirror.  The
//     owner's stream then meets the new segment like any other neighbour: it
//     gives up there, or takes it over when the new request has not delivered
//     yet.  The table grows up to kMaxSegments entries; a full one merges a
//     complete segment into its follower to make room.
//   - Moving a connection that is far behind.  A connection at least
//     kFarBehindRatio times slower than the fastest mirror is asked again
//     from that mirror, even above kFastEnoughRate, when its segment would
//     end long after what the other connections still have to do.  It need
//     not wait to be judged by the slow-link rules (a megabyte takes two
//     seconds at 512 KiB/s, a job on fast mirrors may be over by then): its
//     rate over the first window is enough once that is kSlowRatio times
//     below the fastest mirror.
//   - No connection idles while another has work for long.  Over a lossy
//     or distant link every connection is slow, the last segment's owner no
//     slower than the rest: its segment is shared at every pass by each
//     connection of the run that idles (shareTailWithIdleSlots), down to segments
//     of half a second of the expected speed (tailMinNewBytes), so the end
//     of the job is spread over all of them instead of left to one.
//   - Judged on what a connection does now.  The segment to cut, and where,
//     follow each owner's recent rate (SlotRate::recent, over the last one
//     to two seconds), not its average since its first window: over a lossy
//     link a connection that stalls late in loss recovery still looks as
//     fast as it was on average, and the job then waits for it alone.  An
//     owner that has brought nothing at all over that window is not cut but
//     given up: its request is closed and the freed slot asks for the whole
//     rest of its segment; the closed connection then idles and shares the
//     tail as any other.  Under a host's rate limit (a connection the pacer
//     holds back is not stalled) the average stays the measure.
//   - Asking for the segment's end.  A request for a segment that does not
//     run to the end of the file asks for that segment's end
//     (engine::requestedEnd): a stream meeting a neighbour that has the
//     bytes already would otherwise have up to a few MiB in flight beyond
//     it, all sent for nothing.  Such a stream cannot take the next segment
//     over, so it gives up there.
//
//   - Helping the front.  A job that takes a digest as the file arrives
//     (MD5 or another kind) hashes the settled prefix only, which grows no
//     faster than the one connection at its front, and learns of it only at
//     the loop's passes: over loopback one completion drains a whole
//     segment first, so the transfer ends long before the digest, which then
//     reads most of the file afterwards.  Such a job passes at least every
//     ResponseHandler::kPassBytes (engine/response_handler.cpp), plans its segments
//     growing (SegmentPlan::planGrowingSegments) and a freed slot cuts the
//     unfinished segment nearest the front in two and takes its far half,
//     so the prefix grows at the speed of several connections.  Only when
//     the download is measured slower than the hash (the digest keeps up
//     anyway) does the slot share the tail of the segment that would finish
//     last, as without a digest; it helps the front when that finds nothing.
//
// Speeds are measured here in milliseconds (SlotRate); the whole-second
// figures of the slow-link rules are too coarse for decisions about the
// last second or two of a job.
//
// The rules leave every other rule as it is; without the flag they never
// run.  The arithmetic is here for the tests; the table work is in
// engine/tail_sharing.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "engine/conn_slot.h"
#include "engine/mirrors.h"
#include "engine/requests.h"
#include "engine/run_mode.h"
#include "engine/segment_plan.h"
#include "engine/slots.h"
#include "platform/relaxed.h"

namespace zebnet::engine {

// The rate of one request measured in milliseconds.  The judged speeds of
// the slow-link rules divide by whole seconds, which within the first
// seconds of a request is off by a factor of two either way; the split
// decisions here are about fractions of a second.  The first kRateWindowMs
// are left out (a server fills the buffers of a fresh connection at once, a
// rate the connection cannot keep); from then on the rate is the average
// since that point, as a rate-limited server sends in bursts.
struct SlotRate {
  uint64_t request = 0;  // the request measured (its slot's requestId)
  uint32_t anchorMs = 0;
  uint64_t anchorBytes = 0;
  bool started = false;  // the first window is over; the anchor stays put
  uint32_t rate = 0;     // bytes per second since the anchor; 0 until known
  // Bytes per second over the first window, known once it is over (0 when
  // nothing came).  Too high for a rate-limited server that sends a burst at
  // once, so it only serves to judge a connection as far slower than the
  // fastest mirror before its own rate is known.
  uint32_t earlyRate = 0;
  // The recent rate, over the last one to two kRecentStepMs: the average
  // since the anchor hides a connection that stalls late (loss recovery on
  // a lossy link takes seconds), so the segment to cut is chosen on this.
  // Two samples, the older at least kRecentStepMs before the newer; known
  // once the older one is set.
  bool sampled = false;  // the newer sample is set
  uint32_t olderMs = 0;
  uint64_t olderBytes = 0;
  uint32_t newerMs = 0;
  uint64_t newerBytes = 0;
  bool recentKnown = false;
  uint32_t recent = 0;  // bytes per second since the older sample
};

inline constexpr uint32_t kRateWindowMs = 500;
inline constexpr uint32_t kRecentStepMs = 1000;

// Moves the recent-rate samples of `rate` on to `now` with `bytes` delivered
// so far by its request, and the recent rate with them.  Called once the
// first window is over.
void advanceRecentRate(SlotRate& rate, uint32_t now, uint64_t bytes) noexcept;

// A split must shorten the projected end of the job by at least this much
// (milliseconds): a new request and the stream that gives up at the new
// boundary both cost something.
inline constexpr uint64_t kTailMinGainMs = 500;

// The owner keeps at least this much of its range ahead of its position, and
// the new segment is at least this long: a server fills the socket buffers of
// a fresh connection at once (about 2 MiB on loopback), so a shorter range
// would be crossed before the new request delivers its first byte, and the
// bytes in flight beyond it are wasted.
inline constexpr uint64_t kTailMinBytes = 131072;
// The owner keeps a second at its own rate (a quarter when it is far slower
// than the new stream), up to kTailKeepMax: it can be that far ahead of what
// it has written.
inline constexpr uint32_t kTailKeepDivisor = 4;
inline constexpr uint64_t kTailKeepMax = 2097152;
// The new segment is at least this long: the new stream's first burst runs
// beyond a shorter one and is wasted.  That burst is what the server sends
// before the first window is over, so a new stream expected to be slow (a
// lossy or distant link) needs less: half a second of the speed it is
// expected at, never below kSpreadMinNewBytes.
inline constexpr uint64_t kTailMinNewBytes = 1048576;
inline constexpr uint64_t kSpreadMinNewBytes = 65536;

// The least a new segment may be for a stream expected at `newSpeed`.
[[nodiscard]] constexpr uint64_t tailMinNewBytes(uint32_t newSpeed) noexcept {
  const uint64_t half = newSpeed / 2;
  return half < kSpreadMinNewBytes ? kSpreadMinNewBytes
                                   : (half > kTailMinNewBytes ? kTailMinNewBytes : half);
}

// A connection is moved for being far behind when its segment's projected
// remaining time is more than this many times what the other connections
// still need, and at least kFarBehindMarginMs longer.
inline constexpr uint64_t kFarBehindFactor = 3;
inline constexpr uint64_t kFarBehindMarginMs = 1000;
// A far-behind connection moves when the fastest mirror is at least this
// many times faster than it: a new request costs a round trip and the bytes
// in flight, and on a segment that far behind a fourfold speed pays that
// many times over.  A connection not judged yet moves only at kSlowRatio,
// judged on its first window's rate.
inline constexpr uint32_t kFarBehindRatio = 3;

// Milliseconds that `bytes` take at `speed` bytes per second (speed > 0).
[[nodiscard]] constexpr uint64_t projectedMs(uint64_t bytes, uint64_t speed) noexcept {
  return bytes * 1000 / speed;
}

// Where to cut the remaining range [pos, end) of a segment whose owner runs
// at ownerSpeed when a new stream at newSpeed takes the part from the cut:
// both finish together, the cut rounded to the nearest multiple of unit and
// kept inside the limits above.  0 when no cut is worth it (too short a
// range, or a gain below kTailMinGainMs).  Speeds are bytes per second,
// both above 0.
[[nodiscard]] uint64_t tailBoundary(uint64_t pos, uint64_t end, uint32_t ownerSpeed,
                                    uint32_t newSpeed, uint64_t unit) noexcept;

// True when a connection whose segment has `remaining` bytes at `speed` is so
// far behind a job with `jobRemainingMs` left that asking elsewhere pays.
[[nodiscard]] bool farBehind(uint64_t remaining, uint32_t speed, uint64_t jobRemainingMs) noexcept;

// Where a freed slot cuts the segment near the front with [pos, end) left:
// the middle of it on a whole unit, the owner keeping at least kTailKeepMax
// (what it may have in flight beyond its position) and the new segment at
// least kTailMinNewBytes.  0 when the range is too short for both.
[[nodiscard]] uint64_t frontBoundary(uint64_t pos, uint64_t end, uint64_t unit) noexcept;

// Whether a job whose download has brought `received` bytes in `elapsedMs`
// is measured slower than the digest's `hashRate` (bytes per second): then
// the order of the bytes does not hold the digest up.  False while either
// is unknown (elapsedMs below kRateWindowMs, hashRate 0).
[[nodiscard]] bool downloadSlowerThanHash(uint64_t received, uint32_t elapsedMs,
                                          uint64_t hashRate) noexcept;

// The run's mode as the rules look at it, read by the run for each call.
struct TailMode {
  bool singleStream = false;           // the run goes on as one stream
  bool awaitingFirstResponse = false;  // no answer of the run accepted yet
  bool takesDigest = false;            // the job hashes the file as it arrives
  bool sink = false;                   // the job hands its bytes to a sink (its window's rules)
  uint32_t usedSlots = 0;              // bit per slot the run has opened
  bool rateLimited = false;            // the host limits the job's rate (the pacer holds back)
};

// How fast a job that takes a digest downloads and hashes, for the front
// rule: `received` bytes in `elapsedMs` of the run, and the digest's rate.
struct DigestPace {
  uint64_t received = 0;
  uint32_t elapsedMs = 0;
  uint64_t hashRate = 0;
};

// Tail sharing over one run's slots, segment table and mirrors: the rates it
// measures in milliseconds are its own; a request it needs goes through the
// run's request issuing.
class TailSharing {
 public:
  static constexpr uint32_t kSlots = 10;  // the run's kMaxSlots

  // `slots`: the run's slots; `mode`: the run's mode, whose open
  // connections are the segments in use, which the table's steps change.
  TailSharing(Slots& slots, SegmentPlan& plan, RunMode& mode, Mirrors& servers,
              Requests& requests) noexcept
      : slots_(slots), plan_(plan), runMode_(mode), servers_(servers), requests_(requests) {}
  TailSharing(const TailSharing&) = delete;
  TailSharing& operator=(const TailSharing&) = delete;

  // A new job: nothing measured.
  void clearRates() noexcept;
  [[nodiscard]] const SlotRate& rate(uint32_t slot) const noexcept { return rates_[slot]; }
  // The new request `request` on `slot` continues the stream `rate` was
  // measured on (the quick start's bounded request).
  void continueRate(uint32_t slot, const SlotRate& rate, uint64_t request) noexcept;
  // Places a measured rate, as a pass would have left it (tests).
  void placeRate(uint32_t slot, const SlotRate& rate) noexcept { rates_[slot] = rate; }
  // Each slot's rate, as the passes have measured it.
  [[nodiscard]] std::array<SlotRate, kSlots>& rates() noexcept { return rates_; }
  [[nodiscard]] const std::array<SlotRate, kSlots>& rates() const noexcept { return rates_; }

  // Brings every busy slot's SlotRate up to date and folds it into its
  // mirror's peakSpeed.  A mirror's current figures only reflect its busy
  // connections, which right after a new request are young; the peak
  // remembers what the mirror can do.  `now`: the supervision pass's reading
  // of the clock, in milliseconds.
  void measureRates(uint32_t now);

  // Issues a request for the segment on the slot from the mirror with the
  // best peak speed (the mirrors ranked before it are passed over once), or
  // as the order decides when none has been measured.  Result as
  // issueRequest.
  [[nodiscard]] bool issueOnFastest(uint32_t slot, uint32_t segment);
  // The same toward mirror `server` (-1: as the order decides).
  [[nodiscard]] bool issueOnMirror(uint32_t slot, uint32_t segment, int32_t server);

  // The freed-slot step once no planned segment is left: shares the tail of
  // the segment that would finish last with `freedSlot`.  False: the run
  // must end (the request could not be issued and no slot is busy).
  [[nodiscard]] bool shareTail(const TailMode& mode, uint32_t freedSlot);

  // Every connection the run has opened and that now idles takes a planned
  // segment nobody works on, or else shares the tail as a freed one would
  // (shareTail); run in every supervision pass, so a connection that found
  // nothing worth taking when it was freed helps later, once the measured
  // speeds show that the last segments would end long after it.  A job that
  // takes a digest is left to its own rule.  False: the run must end.
  [[nodiscard]] bool shareTailWithIdleSlots(const TailMode& mode);

  // The freed-slot step under tail sharing once no planned segment is left:
  // shareTail, or for a job that takes a digest the front rule above.
  // False: the run must end.
  [[nodiscard]] bool employAfterPlan(const TailMode& mode, const DigestPace& pace,
                                     uint32_t freedSlot);

  // The segment table's own steps, shared with the window rule of a sink job
  // (engine/delivery_plan.h):
  // Whether a busy slot is working on segment i (a complete segment may
  // still name a slot that has moved on).
  [[nodiscard]] bool heldBy(uint32_t i) const;
  // Makes room for one more entry.  A table below its capacity simply
  // grows; a full one merges a complete segment into the one that follows
  // it: the follower starts earlier and keeps its position and owner, so the
  // bytes before its position are still exactly the ones present.  `target`
  // follows the merge.  False when no entry can be freed.
  [[nodiscard]] bool makeRoom(uint32_t& target);
  // Cuts segment `target` at `boundary`: the part from the boundary becomes
  // a new planned segment right after it.
  void insertBoundary(uint32_t target, uint64_t boundary);

  // The relative rule for slot k (busy; when judged, at least
  // kFastEnoughRate): true when it should be asked again from the fastest
  // mirror measured.
  [[nodiscard]] bool shouldMoveFarBehind(const TailMode& mode, uint32_t k, uint32_t maxCur) const;

 private:
  [[nodiscard]] uint32_t estimatedSpeed(uint32_t k) const;
  [[nodiscard]] int32_t fastestServer() const;
  [[nodiscard]] uint32_t expectedSpeed(uint32_t server) const;
  [[nodiscard]] bool helpFront(const TailMode& mode, uint32_t freedSlot);
  [[nodiscard]] uint32_t recentSpeed(const TailMode& mode, uint32_t k) const;
  [[nodiscard]] bool stalledOwner(const TailMode& mode, uint32_t k) const;
  [[nodiscard]] bool anyBusy() const noexcept { return slots_.anyBusy(); }

  Slots& slots_;
  SegmentPlan& plan_;
  RunMode& runMode_;
  Mirrors& servers_;
  Requests& requests_;
  std::array<SlotRate, kSlots> rates_{};
};

}  // namespace zebnet::engine
