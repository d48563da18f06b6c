// The segment plan and the settling of a stream that ran past its segment.
// See engine/segment_plan.h for the shape of a plan.
#include "engine/segment_plan.h"

#include <algorithm>

namespace zebnet::engine {

namespace {

[[nodiscard]] constexpr uint32_t bit(int32_t slot) noexcept {
  return 1u << static_cast<uint32_t>(slot);
}

}  // namespace

uint32_t SegmentPlan::planSegments(uint64_t length, bool reset, uint32_t count) noexcept {
  // The callers ask for 1..10; anything else is brought into that range
  // rather than dividing by zero or writing past the table.
  const uint32_t n = std::clamp<uint32_t>(count, 1, kMaxSegments);

  if (reset) segments_.fill(Segment{0, 0, 0, -1});

  const uint64_t size = plannedSegmentSize(length, n, kSegmentUnit);
  uint32_t planned = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t start = k * size;
    // A segment that would start exactly at the end is still planned (empty)
    // and then merged below; one that would start beyond it is not.
    if (start > length) break;
    Segment& segment = segments_[k];
    segment.start = start;
    segment.end = start + size;
    // Segment 0's connection is already running when a live run is
    // replanned, so its position stays where that connection stands.
    if (k != 0 || reset) segment.pos = start;
    planned = k + 1;
  }

  segments_[planned - 1].end = length;
  if (planned >= 2 && segments_[planned - 1].end - segments_[planned - 1].start < kSegmentUnit) {
    // The short tail goes to its neighbour; the dropped entry keeps its
    // values but lies beyond the count.
    --planned;
    segments_[planned - 1].end = length;
  }
  return planned;
}

uint32_t SegmentPlan::planGrowingSegments(uint64_t length, uint32_t count) noexcept {
  const uint32_t n = std::clamp<uint32_t>(count, 1, kMaxSegments);
  const uint64_t parts = uint64_t{n} * (n + 1) / 2;  // 1 + 2 + 3 + ... shares
  const uint64_t first = length / parts / kSegmentUnit * kSegmentUnit;
  if (n < 2 || first == 0) return planSegments(length, false, count);
  uint64_t start = 0;
  for (uint32_t k = 0; k < n; ++k) {
    Segment& segment = segments_[k];
    segment.start = start;
    start += first * (k + 1);
    segment.end = k + 1 == n ? length : start;
    if (k != 0) segment.pos = segment.start;
  }
  return n;
}

uint32_t SegmentPlan::planChunkedSegments(uint64_t length, uint32_t count,
                                          uint64_t chunk) noexcept {
  const uint32_t n = std::clamp<uint32_t>(count, 1, kMaxSegments - 1);
  const uint64_t size = chunk / kSegmentUnit * kSegmentUnit;
  // The rest after n chunks is at least a unit long.
  if (size == 0 || length < kSegmentUnit || size > (length - kSegmentUnit) / n) {
    return planSegments(length, false, count);
  }
  for (uint32_t k = 0; k <= n; ++k) {
    Segment& segment = segments_[k];
    segment.start = k * size;
    segment.end = k == n ? length : (k + 1) * size;
    if (k != 0) {
      segment.pos = segment.start;
      segment.owner = -1;
    }
  }
  return n + 1;
}

bool SegmentPlan::completeBelow(uint32_t n) const noexcept {
  for (uint32_t k = 0; k < n && k < kMaxSegments; ++k) {
    if (!segments_[k].complete()) return false;
  }
  return true;
}

void SegmentPlan::releaseOwner(size_t segment, uint32_t slot) noexcept {
  Segment& released = segments_[segment];
  if (released.owner == static_cast<int32_t>(slot)) released.owner = -1;
}

uint64_t SegmentPlan::furthestReach() const noexcept {
  uint64_t furthest = 0;
  for (const Segment& segment : segments_) furthest = std::max(furthest, segment.reach);
  return furthest;
}

FinishDecision SegmentPlan::finishSegment(int32_t g, uint32_t count,
                                          const StreamFacts& facts) noexcept {
  FinishDecision d;
  if (g < 0 || static_cast<uint32_t>(g) >= kMaxSegments) return d;
  count = std::min(count, kMaxSegments);
  Segment& own = segments_[static_cast<size_t>(g)];
  if (!own.complete()) return d;
  const auto slot = static_cast<int32_t>(facts.slot);

  // Swallow: every following segment this stream has written completely is
  // done; its own connection is no longer needed, and whatever that
  // connection had delivered was counted a second time by this stream.
  uint32_t j = static_cast<uint32_t>(g) + 1;
  while (j < count && own.pos >= segments_[j].end) {
    Segment& covered = segments_[j];
    if (covered.owner >= 0) {
      d.freedSlot = covered.owner;
      d.closeMask |= bit(covered.owner);
      covered.owner = -1;
    }
    d.takenBack += countedTwice(covered.start, covered.pos);
    covered.pos = covered.end;
    ++j;
  }

  if (j == count) {
    // The stream has reached the end of the file.  Its own position is left
    // where it stands.
    d.freedSlot = slot;
    d.closeMask |= bit(slot);
    own.owner = -1;
    d.fileComplete = completeBelow(static_cast<uint32_t>(g));
    return d;
  }

  Segment& next = segments_[j];
  const bool ownerIdle = next.owner >= 0 && facts.slotBytes[static_cast<size_t>(next.owner)] == 0;
  // A request that asked for an end before the next segment's cannot carry
  // that segment (tail sharing asks for segment ends).
  const bool reaches = facts.askedEnd == 0 || facts.askedEnd >= next.end;
  const bool takeOver = !next.complete() && reaches && (own.pos >= next.pos || ownerIdle);

  if (takeOver) {
    // This stream is already as far as the next segment's connection, or
    // that connection has not delivered a byte yet: keep the stream and
    // drop the other connection.
    if (next.owner >= 0) {
      d.freedSlot = next.owner;
      d.closeMask |= bit(next.owner);
    }
    // The segment left behind is complete and nobody works on it any more;
    // leaving this slot named there would let a later swallow of it close
    // this slot while it is busy on the new segment.
    own.owner = -1;
    next.owner = slot;
    d.newSegment = static_cast<int32_t>(j);
    // The next segment restarts from this stream's position: what its
    // former connection delivered is taken back, and any gap up to its old
    // position is fetched (and counted) again.
    d.takenBack += countedTwice(next.start, next.pos);
    next.pos = own.pos;
    own.pos = own.end;
    return d;
  }

  // Give up: the next segment is complete already, or its connection is
  // delivering and ahead of this stream.  The bytes this stream wrote into
  // the next segment's range are not counted.
  d.freedSlot = slot;
  d.closeMask |= bit(slot);
  own.owner = -1;
  d.takenBack += countedTwice(next.start, own.pos);
  own.pos = own.end;
  // The swallow above may have completed the last segments still missing
  // (the one after them was finished by a stream that reached the end of
  // the file first).  With no connection left, no later wake-up would come
  // to find the file present: it is, now.
  d.fileComplete = (facts.busyMask & ~d.closeMask) == 0 && completeBelow(count);
  return d;
}

}  // namespace zebnet::engine
