// The plan of a sink job; see engine/delivery_plan.h for the rules.
#include "engine/delivery_plan.h"

#include <algorithm>

#include "engine/run.h"
#include "engine/tail_sharing.h"

namespace zebnet::engine {

namespace {

[[nodiscard]] bool busy(const ConnSlot& slot) noexcept { return slot.request != nullptr; }

[[nodiscard]] bool planned(const Run& o) {
  return o.delivery.active() && o.deliverySlots != 0 && o.singleStream == 0 && o.connCount >= 2 &&
         o.segments[0].end != 0;
}

// Cuts segment `target` at `boundary` and gives the part from there to the
// free slot.  False: the run must end.
[[nodiscard]] bool takeFrom(Run& o, uint32_t target, uint64_t boundary, uint32_t freedSlot,
                            bool& employed) {
  if (!makeRoom(o, target)) return true;
  insertBoundary(o, target, boundary);
  employed = true;
  return issueOnFastest(o, freedSlot, target + 1) || o.activeMask != 0;
}

}  // namespace

uint64_t deliveryChunk(uint64_t window, uint32_t count, uint64_t unit) noexcept {
  const uint64_t share = window / std::max<uint32_t>(count, 1) / unit * unit;
  return std::max(share, unit);
}

uint64_t growthBoundary(uint64_t pos, uint64_t end, uint64_t chunk, uint64_t windowEnd,
                        uint64_t unit) noexcept {
  if (unit == 0 || pos >= end || pos > UINT64_MAX - chunk - unit) return 0;
  const uint64_t boundary = (pos + chunk + unit - 1) / unit * unit;
  if (boundary >= windowEnd || boundary >= end || end - boundary < unit) return 0;
  return boundary;
}

uint32_t planDelivery(Run& o) {
  const uint64_t chunk = deliveryChunk(o.delivery.window(), o.connCount, kSegmentUnit);
  const uint32_t count = o.segments.planChunkedSegments(o.status.contentLength, o.connCount, chunk);
  o.deliverySlots = count;
  return count;
}

bool employWithinWindow(Run& o, uint32_t freedSlot) {
  if (!planned(o) || freedSlot >= kMaxSlots || busy(o.slots[freedSlot])) return true;
  const uint64_t windowEnd = o.delivery.windowEnd();
  // A segment nobody works on comes first (a failed connection's).
  for (uint32_t i = 0; i < o.connCount; ++i) {
    const Segment& segment = o.segments[i];
    if (segment.complete() || heldBy(o, i) || segment.pos >= windowEnd) continue;
    return o.issueRequest(freedSlot, i) || o.activeMask != 0;
  }
  bool employed = false;
  // Growing the front: the rest of the file, one chunk on.
  const uint32_t last = o.connCount - 1;
  const Segment& rest = o.segments[last];
  if (!rest.complete() && heldBy(o, last)) {
    const uint64_t chunk = deliveryChunk(o.delivery.window(), o.deliverySlots, kSegmentUnit);
    const uint64_t boundary = growthBoundary(rest.pos, rest.end, chunk, windowEnd, kSegmentUnit);
    if (boundary != 0) {
      const bool goOn = takeFrom(o, last, boundary, freedSlot, employed);
      if (employed) return goOn;
    }
  }
  // Helping the front: the far half of the first unfinished segment.
  for (uint32_t i = 0; i < o.connCount; ++i) {
    const Segment& segment = o.segments[i];
    if (segment.complete() || !heldBy(o, i)) continue;
    const uint64_t boundary = frontBoundary(segment.pos, segment.end, kSegmentUnit);
    if (boundary == 0 || boundary >= windowEnd) continue;
    return takeFrom(o, i, boundary, freedSlot, employed);
  }
  return true;
}

bool employIdleSlots(Run& o) {
  if (!planned(o)) return true;
  for (uint32_t k = 0; k < o.deliverySlots && k < kMaxSlots; ++k) {
    if (busy(o.slots[k])) continue;
    if (!employWithinWindow(o, k)) return false;
    // Nothing for this one: nothing for the next either.
    if (!busy(o.slots[k])) break;
  }
  return true;
}

}  // namespace zebnet::engine
