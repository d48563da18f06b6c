// The segment plan and the settling of a stream that ran past its segment.
// See engine/segment_plan.h for the shape of a plan.
#include "engine/segment_plan.h"

#include <algorithm>

#include "job/download_object.h"

namespace zebnet {

uint32_t DownloadObject::planSegments(uint32_t reset, uint32_t count) {
  // The callers ask for 1..10; anything else is brought into that range
  // rather than dividing by zero or writing past the table.
  const uint32_t n = std::clamp<uint32_t>(count, 1, kMaxSegments);
  const uint64_t length = contentLength;

  if (reset != 0) {
    for (auto& segment : segments) segment = Segment{0, 0, 0, -1};
  }

  const uint64_t size = engine::plannedSegmentSize(length, n, kSegmentUnit);
  uint32_t planned = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t start = k * size;
    // A segment that would start exactly at the end is still planned (empty)
    // and then merged below; one that would start beyond it is not.
    if (start > length) break;
    Segment& segment = segments[k];
    segment.start = start;
    segment.end = start + size;
    // Segment 0's connection is already running when a live run is
    // replanned, so its position stays where that connection stands.
    if (k != 0 || reset != 0) segment.pos = start;
    planned = k + 1;
  }

  segments[planned - 1].end = length;
  if (planned >= 2 && segments[planned - 1].end - segments[planned - 1].start < kSegmentUnit) {
    // The short tail goes to its neighbour; the dropped entry keeps its
    // values but lies beyond the count.
    --planned;
    segments[planned - 1].end = length;
  }
  return planned;
}

uint32_t DownloadObject::finishSegment(uint32_t slot, int64_t& tickBytes, int32_t& freedSlot) {
  const int32_t g = slots[slot].segment;
  if (g < 0 || static_cast<uint32_t>(g) >= kMaxSegments) return 0;
  Segment& own = segments[g];
  if (!own.complete()) return 0;

  // Swallow: every following segment this stream has written completely is
  // done; its own connection is no longer needed, and whatever that
  // connection had delivered was counted a second time by this stream.
  uint32_t j = static_cast<uint32_t>(g) + 1;
  while (j < connCount && own.pos >= segments[j].end) {
    Segment& covered = segments[j];
    if (covered.owner >= 0) {
      freedSlot = covered.owner;
      closeSlot(static_cast<uint32_t>(covered.owner));
    }
    tickBytes += engine::countedTwice(covered.start, covered.pos);
    covered.pos = covered.end;
    ++j;
  }

  if (j == connCount) {
    // The stream has reached the end of the file.  Its own position is left
    // where it stands.
    freedSlot = static_cast<int32_t>(slot);
    closeSlot(slot);
    for (int32_t k = 0; k < g; ++k) {
      if (!segments[k].complete()) return 0;
    }
    return 1;
  }

  Segment& next = segments[j];
  const bool ownerIdle = next.owner >= 0 && slots[next.owner].bytes == 0;
  // A request that asked for an end before the next segment's cannot carry
  // that segment (tail sharing asks for segment ends).
  const uint64_t asked = slots[slot].rangeEnd;
  const bool reaches = asked == 0 || asked >= next.end;
  const bool takeOver = !next.complete() && reaches && (own.pos >= next.pos || ownerIdle);

  if (takeOver) {
    // This stream is already as far as the next segment's connection, or
    // that connection has not delivered a byte yet: keep the stream and
    // drop the other connection.
    if (next.owner >= 0) {
      freedSlot = next.owner;
      closeSlot(static_cast<uint32_t>(next.owner));
    }
    // The segment left behind is complete and nobody works on it any more;
    // leaving this slot named there would let a later swallow of it close
    // this slot while it is busy on the new segment.
    own.owner = -1;
    slots[slot].segment = static_cast<int32_t>(j);
    next.owner = static_cast<int32_t>(slot);
    // The next segment restarts from this stream's position: what its
    // former connection delivered is taken back, and any gap up to its old
    // position is fetched (and counted) again.
    tickBytes += engine::countedTwice(next.start, next.pos);
    next.pos = own.pos;
    own.pos = own.end;
    return 0;
  }

  // Give up: the next segment is complete already, or its connection is
  // delivering and ahead of this stream.  The bytes this stream wrote into
  // the next segment's range are not counted.
  freedSlot = static_cast<int32_t>(slot);
  closeSlot(slot);
  tickBytes += engine::countedTwice(next.start, own.pos);
  own.pos = own.end;
  // The swallow above may have completed the last segments still missing
  // (the one after them was finished by a stream that reached the end of
  // the file first).  With no connection left, no later wake-up would come
  // to find the file present: it is, now.
  if (activeMask != 0) return 0;
  for (uint32_t k = 0; k < connCount; ++k) {
    if (!segments[k].complete()) return 0;
  }
  return 1;
}

}  // namespace zebnet
