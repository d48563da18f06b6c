// The host's progress callback.  Every notification also becomes the
// object's state, so a host without a callback can follow the job by polling.
// No lock may be held here: the host's function can take its time and can
// call back into the library (queries, cancel).
#include "engine/run.h"

namespace zebnet {

int32_t engine::Run::raiseNotification(uint32_t code, uintptr_t param) {
  status.state = code;
  return notifier.notify(code, param);
}

}  // namespace zebnet
