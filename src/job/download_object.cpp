#include "job/download_object.h"

#include <cstring>

#include "platform/last_error.h"

namespace zebnet {

namespace {

void setNotConnected(PeerInfo& peer) noexcept {
  std::memset(&peer, 0, sizeof peer);
  peer.error = platform::kWsaeNotConn;
}

}  // namespace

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

DownloadObject::DownloadObject(engine::Environment environment) : env(environment) {
  for (uint32_t i = 0; i < kMaxServers; ++i) {
    servers[i].clear();
    servers[i].index = i;
    setNotConnected(servers[i].peer);
  }
  for (auto& slot : slots) {
    slot.clear();
    slot.segment = -1;
  }
  for (auto& segment : segments) segment = Segment{0, 0, 0, -1};
  ownerWindow = nullptr;
  state = ZN_STATE_IDLE;
  continueFlag = 1;
}

DownloadObject::~DownloadObject() { resetJob(); }

void DownloadObject::waitArray(platform::Waitable* out[kMaxSlots + 1]) const noexcept {
  for (uint32_t i = 0; i < kMaxSlots; ++i) out[i] = connEvents[i].get();
  out[kMaxSlots] = stopEvent.get();
}

void preparePeerArray(PeerInfo* peers, const uint32_t* count) noexcept {
  if (peers == nullptr || count == nullptr) return;
  for (uint32_t i = 0; i < *count; ++i) setNotConnected(peers[i]);
}

}  // namespace zebnet
