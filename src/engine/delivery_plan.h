// The plan of a job that hands its bytes to a sink in order
// (engine/ordered_delivery.h): its connections work within the sink's
// window, as near the front of the file as there is work, so the prefix the
// sink takes grows steadily instead of waiting for segments far out.
//
//   - At the first answer the file is cut into chunks of window / 2n bytes
//     from the front (two for each connection fit in the window, so a free
//     connection finds the next chunk inside it), one for each of the n
//     connections (nine at most: the
//     table's last entry holds the rest of the file, planned for nobody;
//     SegmentPlan::planChunkedSegments), so every connection starts inside
//     the window.
//   - Growing the front.  A connection that is free (its chunk done, or
//     idle while the window was full) takes the next chunk of the rest, when
//     the rest begins inside the window: the chunks follow one another from
//     the front as the window moves on.  Each request asks for its chunk's
//     end only (engine::requestedEnd), so a connection whose chunk is done
//     has nothing in flight that would be wasted.
//   - Helping the front.  When the window holds no such chunk, the free
//     connection takes the far half of the unfinished segment nearest the
//     front (inside the window), so the prefix grows at the speed of two.
//   - Otherwise the connection stays idle; every pass of the loop looks
//     again, as the sink moves the window on.
//
// Every other rule (settling streams, slow links, failover) treats these
// segments as any others.
#pragma once

#include <cstdint>

namespace zebnet::engine {

class RunMode;
class JobStatus;
class OrderedDelivery;
class Slots;
class SegmentPlan;
class Requests;
class TailSharing;

// The chunk of a sink job's plan: `window` shared by `count` connections,
// a whole number of `unit`s, at least one unit.
[[nodiscard]] uint64_t deliveryChunk(uint64_t window, uint32_t count, uint64_t unit) noexcept;

// Where the next chunk of the rest [pos, end) ends: one chunk beyond `pos`
// on a whole unit, when that is before `windowEnd` and leaves at least a
// unit of rest; else 0 (the rest is one chunk).
[[nodiscard]] uint64_t growthBoundary(uint64_t pos, uint64_t end, uint64_t chunk,
                                      uint64_t windowEnd, uint64_t unit) noexcept;

// The plan of a sink job over the run's parts.
class DeliveryPlan {
 public:
  // The run's parts the plan reads and acts on: it sets the mode's open
  // connections to the chunks it plans.
  struct Parts {
    RunMode& mode;
    const JobStatus& status;
    OrderedDelivery& delivery;
    Slots& slots;
    SegmentPlan& plan;
    Requests& requests;
    TailSharing& tailSharing;
  };

  explicit DeliveryPlan(Parts parts) noexcept : p_(parts) {}
  DeliveryPlan(const DeliveryPlan&) = delete;
  DeliveryPlan& operator=(const DeliveryPlan&) = delete;

  // Plans a sink job's segments at its first answer and issues the requests
  // for its chunks (slot 0 already fetches the first); the count planned.
  uint32_t startDelivery();

  // Gives the free slot work within the window, when there is any.  False:
  // the run must end (no request could be issued and no slot is busy).
  [[nodiscard]] bool employWithinWindow(uint32_t freedSlot);

  // Employs every slot of the plan that is idle (see above).  False: as above.
  [[nodiscard]] bool employIdleSlots();

 private:
  // Whether the job's segments are planned for its sink.
  [[nodiscard]] bool planned() const;
  [[nodiscard]] uint64_t chunk() const;
  // Gives the free slot the unowned segment at `i` (see delivery_plan.cpp).
  [[nodiscard]] bool takeUnowned(uint32_t i, uint32_t freedSlot, bool& employed);

  Parts p_;
};

}  // namespace zebnet::engine
