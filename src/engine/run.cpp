// The run's records: clearing a mirror, and the run as a job first sees it.
#include "engine/run.h"

#include <cstring>

#include "platform/last_error.h"

namespace zebnet {

void ServerEntry::clear() noexcept {
  target = net::Target{};
  chosen = false;
  minSpeed = 0;
  maxSpeed = 0;
  disabled = skipOnce = failures = index = lastError = 0;
  badLength = noRanges = httpStatus = 0;
  bytes = 0;
  responses = excludedNoRanges = 0;
  peakSpeed = 0;
  std::memset(&peer, 0, sizeof peer);
}

namespace engine {

void markNotConnected(PeerInfo& peer) noexcept {
  std::memset(&peer, 0, sizeof peer);
  peer.error = platform::kWsaeNotConn;
}

Run::Run(Environment environment, JobStatus& jobStatus, Notifier& jobNotifier)
    : env(environment), status(jobStatus), notifier(jobNotifier) {
  for (uint32_t i = 0; i < kMaxServers; ++i) {
    servers[i].clear();
    servers[i].index = i;
    markNotConnected(servers[i].peer);
  }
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
