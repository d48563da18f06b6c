// The run as a job first sees it.
#include "engine/run.h"

namespace zebnet::engine {

Run::Run(Environment environment, JobStatus& jobStatus, Notifier& jobNotifier)
    : env(environment), status(jobStatus), notifier(jobNotifier) {
  status.state = ZN_STATE_IDLE;
  continueFlag = 1;
}

void Run::waitArray(platform::Waitable* out[kMaxSlots + 1]) const noexcept {
  slots_.waitArray(out);
  out[kMaxSlots] = stopEvent.get();
}

}  // namespace zebnet::engine
