// Carrying out the segment plan's settling of a stream: the plan decides on
// positions and owners alone; the connections it lets go are closed here.
#include "engine/run.h"

namespace zebnet {

uint32_t engine::Run::settleStream(uint32_t slot, int64_t& tickBytes, int32_t& freedSlot) {
  engine::StreamFacts facts;
  facts.slot = slot;
  facts.askedEnd = slots[slot].rangeEnd;
  facts.busyMask = activeMask;
  for (uint32_t k = 0; k < kMaxSlots; ++k) facts.slotBytes[k] = slots[k].bytes;

  const engine::FinishDecision d =
      segments.finishSegment(slots[slot].segment, openConnections, facts);
  if (d.newSegment >= 0) slots[slot].segment = d.newSegment;
  for (uint32_t k = 0; k < kMaxSlots; ++k) {
    if ((d.closeMask >> k) & 1u) requests_.closeSlot(k);
  }
  tickBytes += d.takenBack;
  if (d.freedSlot >= 0) freedSlot = d.freedSlot;
  return d.fileComplete ? 1 : 0;
}

}  // namespace zebnet
