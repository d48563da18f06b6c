// The connection slot's record: its reset and the completion the client
// reports to it.
#include "engine/conn_slot.h"

#include <utility>

namespace zebnet {

void ConnSlot::clear() noexcept {
  request.reset();
  requestOpen = false;
  requestId = 0;
  phase_ = SlotPhase::kIdle;
  rangeAsked_ = false;
  server = 0;
  rangeEnd = 0;
  bodyEnd = kNoBodyEnd;
  segment = 0;
  startTime = windowStart = 0;
  issuedMs = 0;
  curSpeed = 0;
  avgSpeed = 0;
  windowSpeed = 0;
  bytes = windowBytes = 0;
  lock = nullptr;
  asyncError = 0;
  event = nullptr;
}

void ConnSlot::takeOver(ConnSlot& other) noexcept {
  request = std::move(other.request);
  requestOpen = request != nullptr;
  requestId = other.requestId;
  phase_ = other.phase_;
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

  other.requestOpen = false;
  other.requestId = 0;
  other.phase_ = SlotPhase::kIdle;
  other.segment = -1;
}

void ConnSlot::completed(uint32_t error) {
  platform::MutexLock guard(*lock);
  asyncError = error;
  if (event != nullptr) event->Set();
}

}  // namespace zebnet
