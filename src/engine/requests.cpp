// The sending of requests; see engine/requests.h.
#include "engine/requests.h"

#include <cstring>

namespace zebnet::engine {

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

uint64_t Requests::requestedEnd(uint32_t segment) const noexcept {
  // A sink job's chunks end where the next one begins (engine/delivery_plan.h).
  if ((!p_.spec.flags.tailSharing && !p_.delivery.active()) || p_.mode.singleStream() != 0 ||
      segment >= p_.mode.openConnections()) {
    return 0;
  }
  const uint64_t length = p_.status.contentLength;
  const Segment& s = p_.plan[segment];
  // A request from byte 0 goes without a Range header (the single-stream
  // fallback relies on that), and one to the end of the file needs no end.
  if (length == 0 || s.pos == 0 || s.end <= s.pos || s.end >= length) return 0;
  return s.end;
}

bool Requests::issueRequest(uint32_t slotIndex, uint32_t segmentIndex) {
  return issueOn(slotIndex, segmentIndex, false);
}

bool Requests::issueEarlyRequest(uint32_t slotIndex, uint32_t segmentIndex) {
  return issueOn(slotIndex, segmentIndex, true);
}

bool Requests::issueOn(uint32_t slotIndex, uint32_t segmentIndex, bool early) {
  ConnSlot& slot = p_.slots[slotIndex];
  Segment& segment = p_.plan[segmentIndex];
  const uint64_t pos = segment.pos;  // every attempt of this call asks from here
  net::RequestSpec request;
  request.headerLines = engine::headerLines(p_.spec.headers(), p_.spec.headerCount);
  request.headerLinesOwnHost = p_.spec.flags.headersOwnHost;

  // Each failed attempt takes one server out of use, so this ends.
  for (;;) {
    if (slot.request != nullptr) closeSlot(slotIndex);
    if (early && !p_.servers.untriedLeft()) {
      closeSlot(slotIndex);
      return false;
    }
    const int32_t chosen = p_.spec.flags.validators ? p_.servers.chooseServer(p_.status, nowMs())
                                                    : p_.servers.chooseServer(p_.status);
    if (chosen < 0) {
      closeSlot(slotIndex);
      return false;
    }
    const ServerEntry& server = p_.servers[static_cast<size_t>(chosen)];

    const uint64_t end = requestedEnd(segmentIndex);
    request.range = engine::requestedRange(pos, end);
    request.ifRange.reset();
    if (request.range) {
      request.ifRange = p_.validators.ifRangeFor(engine::mirrorKey(server.target()));
    }
    net::OpenResult opened =
        early ? p_.early.openEarly(*session_, server.target(), request, slotIndex)
              : session_->open(server.target(), request, slot);
    if (!opened.request) {
      // Such a failure does not get better by trying again.
      p_.servers.takeOutOfUse(static_cast<uint32_t>(chosen), opened.error);
      p_.status.recordCode(static_cast<int32_t>(opened.error));
      continue;
    }
    slot.holdRequest(std::move(opened.request), ++requestsIssued_);
    slot.rangeEnd = end;
    if (request.range) slot.noteRangeAsked();

    {
      // The sink sets the event under the same lock; a stale signal from an
      // earlier request must not be taken for this one's completion.
      platform::MutexLock guard(*p_.lock);
      if (slot.event() != nullptr) slot.event()->Reset();
    }
    if (const uint32_t error = slot.request->send(); error != 0) {
      p_.status.recordCode(static_cast<int32_t>(error));
      p_.servers.takeOutOfUse(static_cast<uint32_t>(chosen), error);
      closeSlot(slotIndex);
      continue;
    }

    slot.server = static_cast<uint32_t>(chosen);
    slot.requestSent();
    const uint32_t issuedMs = nowMs();
    slot.startTime = issuedMs / 1000;
    slot.issuedMs = issuedMs;
    slot.windowStart = slot.startTime;
    slot.bytes = 0;
    slot.windowBytes = 0;
    slot.curSpeed = 0;
    slot.windowSpeed = 0;
    if (!early) {
      slot.segment = static_cast<int32_t>(segmentIndex);
      segment.owner = static_cast<int32_t>(slotIndex);
      p_.slots.markUsed(slotIndex);
    }
    p_.status.recordCode(0);
    p_.slots.markBusy(slotIndex);
    p_.retryPause.cancel(slotIndex);
    p_.early.earlyRequestSent(slotIndex, segmentIndex, early);
    return true;
  }
}

void Requests::closeSlot(uint32_t slotIndex) {
  ConnSlot& slot = p_.slots[slotIndex];
  const std::unique_ptr<net::Request> request = slot.releaseRequest();
  if (request == nullptr) return;

  // Once close() returns no completion of the request runs or follows, so
  // the slot may be reused at once.
  request->close();
  p_.slots.resetEvent(slotIndex);
  if (slot.segment != -1) {
    p_.plan.releaseOwner(static_cast<size_t>(slot.segment), slotIndex);
    slot.segment = -1;
  }
  p_.slots.markIdle(slotIndex);
}

// The plan decides on positions and owners alone; the connections it lets
// go are closed here.
uint32_t Requests::settleStream(uint32_t slot, int64_t& tickBytes, int32_t& freedSlot) {
  StreamFacts facts;
  facts.slot = slot;
  facts.askedEnd = p_.slots[slot].rangeEnd;
  facts.busyMask = p_.slots.busyMask();
  for (uint32_t k = 0; k < kMaxSlots; ++k) facts.slotBytes[k] = p_.slots[k].bytes;

  const FinishDecision d =
      p_.plan.finishSegment(p_.slots[slot].segment, p_.mode.openConnections(), facts);
  if (d.newSegment >= 0) p_.slots[slot].segment = d.newSegment;
  for (uint32_t k = 0; k < kMaxSlots; ++k) {
    if ((d.closeMask >> k) & 1u) closeSlot(k);
  }
  tickBytes += d.takenBack;
  if (d.freedSlot >= 0) freedSlot = d.freedSlot;
  return d.fileComplete ? 1 : 0;
}

}  // namespace zebnet::engine
