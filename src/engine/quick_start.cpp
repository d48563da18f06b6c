// The quick start's step on the first stream; see engine/quick_start.h.
#include "engine/quick_start.h"

#include "engine/run.h"
#include "engine/server_choice.h"

namespace zebnet::engine {

bool boundFirstStream(engine::Run& o) {
  if (o.singleStream != 0 || o.resumed != 0 || o.awaitingFirstResponse != 0 || o.connCount < 2) {
    return true;
  }
  ConnSlot& first = o.slots[0];
  // Only the stream of the first answer asks for the whole file.
  if (first.request == nullptr || first.rangeAsked() || first.segment != 0) return true;
  const Segment& segment = o.segments[0];
  if (segment.pos == 0 || segment.complete()) return true;
  if (engine::requestedEnd(o, 0) == 0) return true;
  o.closeSlot(0);
  return o.issueRequest(0, 0) || o.activeMask != 0;
}

}  // namespace zebnet::engine
