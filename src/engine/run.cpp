// The run's records: clearing a mirror and a slot, and the run as a job
// first sees it.
#include "engine/run.h"

#include <cstring>

#include "platform/last_error.h"

namespace zebnet {

void ConnSlot::clear() noexcept {
  request.reset();
  requestOpen = false;
  requestId = 0;
  headersDone = rangeSent = server = 0;
  rangeEnd = 0;
  bodyEnd = kNoBodyEnd;
  segment = 0;
  startTime = windowStart = 0;
  curSpeed = 0;
  avgSpeed = 0;
  windowSpeed = 0;
  bytes = windowBytes = 0;
  lock = nullptr;
  asyncError = 0;
  event = nullptr;
}

namespace engine {

Run::Run(Environment environment, JobStatus& jobStatus, Notifier& jobNotifier)
    : env(environment), status(jobStatus), notifier(jobNotifier) {
  for (auto& slot : slots) {
    slot.clear();
    slot.segment = -1;
  }
  for (auto& segment : segments) segment = Segment{0, 0, 0, -1};
  state = ZN_STATE_IDLE;
  continueFlag = 1;
}

void Run::waitArray(platform::Waitable* out[kMaxSlots + 1]) const noexcept {
  for (uint32_t i = 0; i < kMaxSlots; ++i) out[i] = connEvents[i].get();
  out[kMaxSlots] = stopEvent.get();
}

}  // namespace engine
}  // namespace zebnet
