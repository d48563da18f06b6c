// The segment plan: how a multi-connection run cuts the file into byte
// ranges, and how a connection that ran past the end of its range is settled.
//
// The plan is coarse on purpose: every segment but the last is a whole
// multiple of kSegmentUnit bytes, and a tail shorter than one unit is merged
// into its neighbour, so a small file gets fewer segments than connections.
// Boundaries are soft: a request asks for everything from its segment's
// position to the end of the file and the data handling lets `pos` run past
// `end`.  finishSegment decides afterwards whether such a stream swallows the
// segments it covered, takes over the next one or stops.  Boundaries (start,
// end) never move within a plan; only pos and owner do.
//
// The plan is a plain value: it knows positions and owners, never a
// connection.  Its decisions name the slots to close and the bytes to take
// back; the caller carries them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zebnet {

inline constexpr uint32_t kMaxSegments = 10;
inline constexpr uint32_t kSegmentUnit = 8192;

// One byte range of the target file.
struct Segment {
  uint64_t start;
  uint64_t end;   // one past the last byte
  uint64_t pos;   // next byte to write; complete when pos >= end
  int32_t owner;  // slot index, -1 when none
  // The furthest position any answer has carried this segment to in the job
  // (not stored in the record).  It moves with the segment when the plan is
  // reshaped and is kept across restarts from byte 0: only an answer that
  // goes beyond it has made progress, one that merely delivers again what an
  // earlier answer delivered does not clear its server's failures.
  uint64_t reach = 0;

  [[nodiscard]] bool complete() const noexcept { return pos >= end; }
};

namespace engine {

// Size of every segment but the last in a plan of `count` segments over
// `length` bytes: length / count rounded up to a whole unit (64-bit).
[[nodiscard]] constexpr uint64_t plannedSegmentSize(uint64_t length, uint32_t count,
                                                    uint64_t unit) noexcept {
  const uint64_t per = length / count;
  return (per + unit - 1) / unit * unit;
}

// Bytes that the pass's byte count must give back when the range [from, to)
// is found to have been counted already (to >= from); the result is <= 0.
[[nodiscard]] constexpr int64_t countedTwice(uint64_t from, uint64_t to) noexcept {
  return -static_cast<int64_t>(to - from);
}

// What the plan needs to know of the connections to settle one stream.
struct StreamFacts {
  uint32_t slot = 0;      // the slot whose stream is settled
  uint64_t askedEnd = 0;  // one past the last byte its request asked for; 0: to the end
  uint32_t busyMask = 0;  // bit per slot that holds a request
  // Bytes each slot's current request has delivered.
  std::array<uint64_t, kMaxSegments> slotBytes{};
};

// The settling of a stream, for the caller to carry out.
struct FinishDecision {
  uint32_t closeMask = 0;     // slots whose requests are to be closed
  int64_t takenBack = 0;      // added to the pass's byte count (<= 0)
  int32_t freedSlot = -1;     // the slot left free for new work, -1: none
  int32_t newSegment = -1;    // the settled slot now works on this segment, -1: no change
  bool fileComplete = false;  // every segment is present
};

class SegmentPlan {
 public:
  SegmentPlan() noexcept { segments_.fill(Segment{0, 0, 0, -1}); }

  [[nodiscard]] Segment& operator[](size_t i) noexcept { return segments_[i]; }
  [[nodiscard]] const Segment& operator[](size_t i) const noexcept { return segments_[i]; }
  [[nodiscard]] Segment* data() noexcept { return segments_.data(); }
  [[nodiscard]] const Segment* data() const noexcept { return segments_.data(); }
  [[nodiscard]] auto begin() noexcept { return segments_.begin(); }
  [[nodiscard]] auto end() noexcept { return segments_.end(); }
  [[nodiscard]] auto begin() const noexcept { return segments_.begin(); }
  [[nodiscard]] auto end() const noexcept { return segments_.end(); }

  // Cuts `length` bytes into up to `count` (1..10) segments and returns how
  // many were planned.  `reset`: every entry starts empty; otherwise segment
  // 0's position stays where its running connection stands.
  uint32_t planSegments(uint64_t length, bool reset, uint32_t count) noexcept;

  // The same cut with segment k (from 0) k + 1 shares long (each share a
  // whole number of units, the last segment to the file's end), for a
  // job that takes a digest as the file arrives: the small first segments
  // come in early, so the contiguous prefix the digest follows grows soon
  // and the slots they free can help the segment at the front (see
  // engine/tail_sharing.h).  Falls back to planSegments when the first
  // segment would be shorter than a unit.  Segment 0's position stays.
  uint32_t planGrowingSegments(uint64_t length, uint32_t count) noexcept;

  // For a job that hands its bytes to a sink in order: `count` segments
  // (at most kMaxSegments - 1) of `chunk` bytes each (a whole number of
  // units) from the front and one more, planned for nobody, with the rest
  // of the file, so the connections start within the sink's window and the
  // prefix grows from the start.  A file that `count` chunks cover gets
  // planSegments instead.  Segment 0's position stays.  Returns the
  // segments planned (count + 1, or planSegments' count).
  uint32_t planChunkedSegments(uint64_t length, uint32_t count, uint64_t chunk) noexcept;

  // Settles the stream of `facts.slot` on segment `own` of a plan of `count`
  // segments once that segment is complete: swallow, take over or give up.
  [[nodiscard]] FinishDecision finishSegment(int32_t own, uint32_t count,
                                             const StreamFacts& facts) noexcept;

  // True when segments [0, n) are all complete.
  [[nodiscard]] bool completeBelow(uint32_t n) const noexcept;

  // Slot `slot` lets go of segment `segment`: the segment is left without an
  // owner, unless the plan has handed it to another slot meanwhile, which
  // keeps it.
  void releaseOwner(size_t segment, uint32_t slot) noexcept;

  // The furthest position any answer has carried any segment to in the job.
  [[nodiscard]] uint64_t furthestReach() const noexcept;

 private:
  std::array<Segment, kMaxSegments> segments_;
};

}  // namespace engine
}  // namespace zebnet
