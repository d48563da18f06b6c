// The host's progress callback; see engine/notifications.h.
#include "engine/notifications.h"

namespace zebnet::engine {

int32_t Notifications::raiseNotification(uint32_t code, uintptr_t param) {
  // Set before the host is called, so that a look at the state from inside the callback already
  // finds this code.
  status_.state = code;
  return notifyHost(code, param);
}

int32_t Notifications::notifyHost(uint32_t code, uintptr_t param) {
  const int32_t answer = notifier_.notify(code, param);
  continueFlag_ = static_cast<uint32_t>(answer);
  return answer;
}

}  // namespace zebnet::engine
