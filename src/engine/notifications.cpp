// The host's progress callback.  Every notification also becomes the
// object's state, so a host without a callback can follow the job by polling.
// No lock may be held here: the host's function can take its time and can
// call back into the library (queries, cancel).
#include "job/download_object.h"

namespace zebnet {

int32_t DownloadObject::raiseNotification(uint32_t code, uintptr_t param) {
  state = code;
  if (callback == nullptr) return 1;
  return callback(userData, code, param);
}

}  // namespace zebnet
