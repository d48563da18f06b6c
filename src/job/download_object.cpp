/*
 * Binds a job's run to its status and callback, ends the job on destruction, and relays
 * notifications to the host.
 */
#include "job/download_object.h"

namespace zebnet {

DownloadObject::DownloadObject(engine::Environment environment) : run(environment, status, host) {}

DownloadObject::~DownloadObject() { resetJob(); }

int32_t HostCallback::notify(uint32_t code, uintptr_t param) {
  // Without a callback the answer is 1, the value workerMain first gives continueFlag.
  if (callback == nullptr) return 1;
  return callback(userData, code, param);
}

void preparePeerArray(PeerInfo* peers, const uint32_t* count) noexcept {
  if (peers == nullptr || count == nullptr) return;
  for (uint32_t i = 0; i < *count; ++i) engine::markNotConnected(peers[i]);
}

}  // namespace zebnet
