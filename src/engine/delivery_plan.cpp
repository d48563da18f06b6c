// The plan of a sink job; see engine/delivery_plan.h for the rules.
#include "engine/delivery_plan.h"

#include <algorithm>

#include "engine/run.h"
#include "engine/tail_sharing.h"

namespace zebnet::engine {

namespace {

[[nodiscard]] bool busy(const ConnSlot& slot) noexcept { return slot.request != nullptr; }

[[nodiscard]] bool planned(const Run& o) {
  return o.delivery().active() && o.delivery().employedSlots() != 0 &&
         o.mode().singleStream() == 0 && o.mode().openConnections() >= 2 && o.plan()[0].end != 0;
}

// Two chunks for each connection fit in the window: a connection that has
// finished its chunk finds the next one inside the window while the chunks
// before it are still being fetched, instead of waiting for the front.
[[nodiscard]] uint64_t chunkOf(const Run& o) {
  return deliveryChunk(o.delivery().window(), 2 * o.delivery().employedSlots(), kSegmentUnit);
}

// Gives the free slot the segment nobody works on at `i`: the next chunk of
// it when it is the rest of the file.  `employed` tells whether a request
// was asked for; false with a full table, whose rest is never handed out
// whole (one connection would then fetch all of it).  False: the run must
// end.
[[nodiscard]] bool takeUnowned(Run& o, uint32_t i, uint32_t freedSlot, bool& employed) {
  const Segment& segment = o.plan()[i];
  const bool rest = i + 1 == o.mode().openConnections();
  const uint64_t boundary =
      rest ? growthBoundary(segment.pos, segment.end, chunkOf(o), UINT64_MAX, kSegmentUnit) : 0;
  uint32_t target = i;
  if (boundary != 0) {
    if (!o.tailSharing().makeRoom(target)) return true;
    o.tailSharing().insertBoundary(target, boundary);
  }
  employed = true;
  return o.requests().issueRequest(freedSlot, target) || o.slots().anyBusy();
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

uint32_t startDelivery(Run& o) {
  o.delivery().employSlots(std::min(o.mode().openConnections(), kMaxSlots));
  const uint32_t chunks = std::min(o.mode().openConnections(), kMaxSegments - 1);
  o.mode().setOpenConnections(
      o.plan().planChunkedSegments(o.status().contentLength, chunks, chunkOf(o)));
  // Every planned chunk gets a connection; the rest waits for free ones.
  const uint32_t issued = std::min(o.mode().openConnections(), chunks);
  for (uint32_t i = 1; i < issued; ++i) {
    if (!o.requests().issueRequest(i, i)) break;  // the running connections carry on
  }
  return o.mode().openConnections();
}

bool employWithinWindow(Run& o, uint32_t freedSlot) {
  if (!planned(o) || freedSlot >= kMaxSlots || busy(o.slots()[freedSlot])) return true;
  const uint64_t windowEnd = o.delivery().windowEnd();
  // Growing the front: the first segment nobody works on, inside the window.
  for (uint32_t i = 0; i < o.mode().openConnections(); ++i) {
    const Segment& segment = o.plan()[i];
    if (segment.complete() || o.tailSharing().heldBy(i)) continue;
    if (segment.pos >= windowEnd) break;
    bool employed = false;
    const bool goOn = takeUnowned(o, i, freedSlot, employed);
    if (employed) return goOn;
    break;
  }
  // Helping the front: the far half of the first unfinished segment.
  for (uint32_t i = 0; i < o.mode().openConnections(); ++i) {
    const Segment& segment = o.plan()[i];
    if (segment.complete() || !o.tailSharing().heldBy(i)) continue;
    const uint64_t boundary = frontBoundary(segment.pos, segment.end, kSegmentUnit);
    if (boundary == 0 || boundary >= windowEnd) continue;
    uint32_t target = i;
    if (!o.tailSharing().makeRoom(target)) return true;
    o.tailSharing().insertBoundary(target, boundary);
    return o.tailSharing().issueOnFastest(freedSlot, target + 1) || o.slots().anyBusy();
  }
  return true;
}

bool employIdleSlots(Run& o) {
  if (!planned(o)) return true;
  for (uint32_t k = 0; k < o.delivery().employedSlots() && k < kMaxSlots; ++k) {
    if (busy(o.slots()[k])) continue;
    if (!employWithinWindow(o, k)) return false;
    // Nothing for this one: nothing for the next either.
    if (!busy(o.slots()[k])) break;
  }
  return true;
}

}  // namespace zebnet::engine
