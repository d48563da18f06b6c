// The plan of a sink job; see engine/delivery_plan.h for the rules.
#include "engine/delivery_plan.h"

#include <algorithm>

#include "engine/job_status.h"
#include "engine/ordered_delivery.h"
#include "engine/requests.h"
#include "engine/run_mode.h"
#include "engine/segment_plan.h"
#include "engine/slots.h"
#include "engine/tail_sharing.h"

namespace zebnet::engine {

namespace {

[[nodiscard]] bool busy(const ConnSlot& slot) noexcept { return slot.request != nullptr; }

}  // namespace

bool DeliveryPlan::planned() const {
  return p_.delivery.active() && p_.delivery.employedSlots() != 0 && p_.mode.singleStream() == 0 &&
         p_.mode.openConnections() >= 2 && p_.plan[0].end != 0;
}

// Two chunks for each connection fit in the window: a connection that has
// finished its chunk finds the next one inside the window while the chunks
// before it are still being fetched, instead of waiting for the front.
uint64_t DeliveryPlan::chunk() const {
  return deliveryChunk(p_.delivery.window(), 2 * p_.delivery.employedSlots(), kSegmentUnit);
}

// Gives the free slot the segment nobody works on at `i`: the next chunk of
// it when it is the rest of the file.  `employed` tells whether a request
// was asked for; false with a full table, whose rest is never handed out
// whole (one connection would then fetch all of it).  False: the run must
// end.
bool DeliveryPlan::takeUnowned(uint32_t i, uint32_t freedSlot, bool& employed) {
  const Segment& segment = p_.plan[i];
  const bool rest = i + 1 == p_.mode.openConnections();
  const uint64_t boundary =
      rest ? growthBoundary(segment.pos, segment.end, chunk(), UINT64_MAX, kSegmentUnit) : 0;
  uint32_t target = i;
  if (boundary != 0) {
    if (!p_.tailSharing.makeRoom(target)) return true;
    p_.tailSharing.insertBoundary(target, boundary);
  }
  employed = true;
  return p_.requests.issueRequest(freedSlot, target) || p_.slots.anyBusy();
}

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

uint32_t DeliveryPlan::startDelivery() {
  p_.delivery.employSlots(std::min(p_.mode.openConnections(), kMaxSlots));
  const uint32_t chunks = std::min(p_.mode.openConnections(), kMaxSegments - 1);
  p_.mode.setOpenConnections(p_.plan.planChunkedSegments(p_.status.contentLength, chunks, chunk()));
  // Every planned chunk gets a connection; the rest waits for free ones.
  const uint32_t issued = std::min(p_.mode.openConnections(), chunks);
  for (uint32_t i = 1; i < issued; ++i) {
    if (!p_.requests.issueRequest(i, i)) break;  // the running connections carry on
  }
  return p_.mode.openConnections();
}

bool DeliveryPlan::employWithinWindow(uint32_t freedSlot) {
  if (!planned() || freedSlot >= kMaxSlots || busy(p_.slots[freedSlot])) return true;
  const uint64_t windowEnd = p_.delivery.windowEnd();
  // Growing the front: the first segment nobody works on, inside the window.
  for (uint32_t i = 0; i < p_.mode.openConnections(); ++i) {
    const Segment& segment = p_.plan[i];
    if (segment.complete() || p_.tailSharing.heldBy(i)) continue;
    if (segment.pos >= windowEnd) break;
    bool employed = false;
    const bool goOn = takeUnowned(i, freedSlot, employed);
    if (employed) return goOn;
    break;
  }
  // Helping the front: the far half of the first unfinished segment.
  for (uint32_t i = 0; i < p_.mode.openConnections(); ++i) {
    const Segment& segment = p_.plan[i];
    if (segment.complete() || !p_.tailSharing.heldBy(i)) continue;
    const uint64_t boundary = frontBoundary(segment.pos, segment.end, kSegmentUnit);
    if (boundary == 0 || boundary >= windowEnd) continue;
    uint32_t target = i;
    if (!p_.tailSharing.makeRoom(target)) return true;
    p_.tailSharing.insertBoundary(target, boundary);
    return p_.tailSharing.issueOnFastest(freedSlot, target + 1) || p_.slots.anyBusy();
  }
  return true;
}

bool DeliveryPlan::employIdleSlots() {
  if (!planned()) return true;
  for (uint32_t k = 0; k < p_.delivery.employedSlots() && k < kMaxSlots; ++k) {
    if (busy(p_.slots[k])) continue;
    if (!employWithinWindow(k)) return false;
    // Nothing for this one: nothing for the next either.
    if (!busy(p_.slots[k])) break;
  }
  return true;
}

}  // namespace zebnet::engine
