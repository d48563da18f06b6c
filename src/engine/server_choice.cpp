// Server choice and request issue: picks the best usable mirror, opens and
// sends the GET for one segment on one slot, and closes a slot's request.
//
// A local failure while building or sending a request takes the mirror out
// of use at once (it is not counted against the retry limit): such failures
// do not get better by trying again.
#include "engine/server_choice.h"

#include <cstring>

namespace zebnet {

namespace engine {

bool comesFirst(const ServerEntry& b, const ServerEntry& a) noexcept {
  if ((a.disabled != 0) != (b.disabled != 0)) return b.disabled == 0;
  if (a.chosen != b.chosen) return !b.chosen;
  if (a.failures != b.failures) return b.failures < a.failures;
  const auto speedA = static_cast<int32_t>(a.minSpeed.load());
  const auto speedB = static_cast<int32_t>(b.minSpeed.load());
  if (speedA != speedB) return speedB > speedA;
  return b.index < a.index;
}

void orderServers(const ServerEntry* servers, uint32_t count, uint32_t* order) noexcept {
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  // Exchange sort: ten entries at most, and the keys make the order total.
  for (uint32_t p = 0; p + 1 < count; ++p) {
    for (uint32_t q = p + 1; q < count; ++q) {
      if (comesFirst(servers[order[q]], servers[order[p]])) std::swap(order[p], order[q]);
    }
  }
}

std::optional<net::ByteRange> requestedRange(uint64_t pos, uint64_t end) noexcept {
  if (pos == 0) return std::nullopt;
  if (end == 0) return net::ByteRange{pos, std::nullopt};
  return net::ByteRange{pos, end - 1};
}

std::vector<std::string> headerLines(const char* block, uint32_t count) {
  std::vector<std::string> lines;
  lines.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    const size_t length = std::strlen(block);
    // Each line is stored with its CR LF; the request's lines go without.
    lines.emplace_back(block, length >= 2 ? length - 2 : length);
    block += length + 1;
  }
  return lines;
}

uint64_t requestedEnd(const engine::Run& o, uint32_t segment) noexcept {
  if (!o.tailSharing || o.singleStream != 0 || segment >= o.connCount) return 0;
  const uint64_t length = o.contentLength;
  const Segment& s = o.segments[segment];
  // A request from byte 0 goes without a Range header (the single-stream
  // fallback relies on that), and one to the end of the file needs no end.
  if (length == 0 || s.pos == 0 || s.end <= s.pos || s.end >= length) return 0;
  return s.end;
}

}  // namespace engine

int32_t engine::Run::chooseServer() {
  uint32_t order[kMaxServers];
  const uint32_t count = serverCount < kMaxServers ? serverCount : kMaxServers;
  engine::orderServers(servers, count, order);
  if (count == 0 || servers[order[0]].disabled != 0) return -1;  // every server out of use

  status.fail(ZN_ERR_NO_VALID_SERVER, diag::Msg::kNoValidServer);

  int32_t chosen = -1;
  uint32_t pos = 0;
  for (; pos < count; ++pos) {
    ServerEntry& server = servers[order[pos]];
    if (server.skipOnce != 0) {
      server.skipOnce = 0;
      continue;
    }
    if (server.disabled != 0) return -1;  // the rest of the order is out of use too
    server.chosen = true;
    chosen = static_cast<int32_t>(order[pos]);
    break;
  }
  if (chosen < 0) return -1;
  // A skip lasts until the next choice that reaches the server or passes it.
  for (uint32_t later = pos + 1; later < count; ++later) servers[order[later]].skipOnce = 0;
  status.recordCode(0);
  return chosen;
}

bool engine::Run::issueRequest(uint32_t slotIndex, uint32_t segmentIndex) {
  ConnSlot& slot = slots[slotIndex];
  Segment& segment = segments[segmentIndex];
  const uint64_t pos = segment.pos;  // every attempt of this call asks from here
  net::RequestSpec spec;
  spec.headerLines = engine::headerLines(headerBlock.get(), headerCount);

  // Each failed attempt takes one server out of use, so this ends.
  for (;;) {
    if (slot.request != nullptr) closeSlot(slotIndex);
    const int32_t chosen = chooseServer();
    if (chosen < 0) {
      closeSlot(slotIndex);
      return false;
    }
    ServerEntry& server = servers[chosen];

    const uint64_t end = engine::requestedEnd(*this, segmentIndex);
    spec.range = engine::requestedRange(pos, end);
    net::OpenResult opened = session->open(server.target, spec, slot);
    if (!opened.request) {
      // Such a failure does not get better by trying again.
      server.disabled = 1;
      server.lastError = opened.error;
      status.recordCode(static_cast<int32_t>(opened.error));
      continue;
    }
    slot.request = std::move(opened.request);
    slot.requestOpen = true;
    slot.requestId = ++requestsIssued;
    slot.rangeEnd = end;
    if (spec.range) slot.noteRangeAsked();

    {
      // The sink sets the event under the same lock; a stale signal from an
      // earlier request must not be taken for this one's completion.
      platform::MutexLock guard(*lock);
      if (slot.event != nullptr) slot.event->Reset();
    }
    if (const uint32_t error = slot.request->send(); error != 0) {
      status.recordCode(static_cast<int32_t>(error));
      server.disabled = 1;
      server.lastError = error;
      closeSlot(slotIndex);
      continue;
    }

    slot.server = static_cast<uint32_t>(chosen);
    slot.requestSent();
    slot.startTime = nowSeconds();
    slot.windowStart = slot.startTime;
    slot.bytes = 0;
    slot.windowBytes = 0;
    slot.curSpeed = 0;
    slot.windowSpeed = 0;
    slot.segment = static_cast<int32_t>(segmentIndex);
    segment.owner = static_cast<int32_t>(slotIndex);
    status.recordCode(0);
    activeMask |= 1u << slotIndex;
    return true;
  }
}

void engine::Run::closeSlot(uint32_t slotIndex) {
  ConnSlot& slot = slots[slotIndex];
  const std::unique_ptr<net::Request> request = std::move(slot.request);
  slot.requestOpen = false;
  slot.requestId = 0;
  slot.requestClosed();
  if (request == nullptr) return;

  // Once close() returns no completion of the request runs or follows, so
  // the slot may be reused at once.
  request->close();
  if (connEvents[slotIndex]) connEvents[slotIndex]->Reset();
  if (slot.segment != -1) {
    // A segment the plan has handed to another slot keeps its new owner.
    Segment& segment = segments[static_cast<size_t>(slot.segment)];
    if (segment.owner == static_cast<int32_t>(slotIndex)) segment.owner = -1;
    slot.segment = -1;
  }
  activeMask &= ~(1u << slotIndex);
}

}  // namespace zebnet
