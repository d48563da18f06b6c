// The connection slot's record: its reset and the completion the client
// reports to it.
#include "engine/conn_slot.h"

#include <utility>

namespace zebnet {

void ConnSlot::clear() noexcept {
  // The request goes first, while lock_ and event_ are still wired, so a completion reported
  // during its closing still finds them.
  request.reset();
  requestOpen_ = false;
  requestId = 0;
  phase_ = SlotPhase::kIdle;
  rangeAsked_ = false;
  server = 0;
  rangeEnd = 0;
  // Not zero: a bodyEnd of 0 would read as a body already whole at position 0.
  bodyEnd = kNoBodyEnd;
  segment = 0;
  startTime = windowStart = 0;
  issuedMs = 0;
  curSpeed = 0;
  avgSpeed = 0;
  windowSpeed = 0;
  bytes = windowBytes = 0;
  lock_ = nullptr;
  asyncError = 0;
  event_ = nullptr;
}

void ConnSlot::holdRequest(std::unique_ptr<net::Request> opened, uint64_t id) noexcept {
  request = std::move(opened);
  requestOpen_ = true;
  requestId = id;
}

std::unique_ptr<net::Request> ConnSlot::releaseRequest() noexcept {
  // Segment, server and the measured figures stay as they were; only the request's own state is
  // reset.
  std::unique_ptr<net::Request> released = std::move(request);
  requestOpen_ = false;
  requestId = 0;
  phase_ = SlotPhase::kIdle;
  return released;
}

void ConnSlot::takeOver(ConnSlot& other) noexcept {
  request = std::move(other.request);
  requestOpen_ = request != nullptr;
  requestId = other.requestId;
  phase_ = other.phase_;
  // Either slot's earlier Range request counts: false here and true there gives true.
  rangeAsked_ = rangeAsked_ || other.rangeAsked_;
  server = other.server;
  rangeEnd = other.rangeEnd;
  bodyEnd = other.bodyEnd;
  segment = other.segment;
  startTime = other.startTime;
  issuedMs = other.issuedMs;
  windowStart = other.windowStart;
  curSpeed = other.curSpeed;
  avgSpeed = other.avgSpeed;
  windowSpeed = other.windowSpeed;
  bytes = other.bytes;
  windowBytes = other.windowBytes;

  other.requestOpen_ = false;
  other.requestId = 0;
  other.phase_ = SlotPhase::kIdle;
  // EarlyMirrors::freeSlot takes only slots with a negative segment; 0 would name the first one.
  other.segment = -1;
}

void ConnSlot::completed(uint32_t error) {
  // Needs a wired slot: lock_ is not checked for null, unlike the event.
  platform::MutexLock guard(*lock_);
  asyncError = error;
  signal();
}

}  // namespace zebnet
