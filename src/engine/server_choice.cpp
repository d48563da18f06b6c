// Server choice and request issue: picks the best usable mirror, opens and
// sends the GET for one segment on one slot, and closes a slot's request.
//
// An early mirror's request (engine/early_mirrors.h) goes only to a mirror
// not chosen yet and leaves the segment to its owner.
//
// A local failure while building or sending a request takes the mirror out
// of use at once (it is not counted against the retry limit): such failures
// do not get better by trying again.
#include "engine/server_choice.h"

#include <cstring>

namespace zebnet {

namespace engine {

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
  // A sink job's chunks end where the next one begins (engine/delivery_plan.h).
  if ((!o.spec().flags.tailSharing && !o.delivery().active()) || o.singleStream != 0 ||
      segment >= o.openConnections) {
    return 0;
  }
  const uint64_t length = o.status.contentLength;
  const Segment& s = o.plan()[segment];
  // A request from byte 0 goes without a Range header (the single-stream
  // fallback relies on that), and one to the end of the file needs no end.
  if (length == 0 || s.pos == 0 || s.end <= s.pos || s.end >= length) return 0;
  return s.end;
}

}  // namespace engine

bool engine::Run::issueRequest(uint32_t slotIndex, uint32_t segmentIndex) {
  return issueOn(slotIndex, segmentIndex, false);
}

bool engine::Run::issueEarlyRequest(uint32_t slotIndex, uint32_t segmentIndex) {
  return issueOn(slotIndex, segmentIndex, true);
}

bool engine::Run::issueOn(uint32_t slotIndex, uint32_t segmentIndex, bool early) {
  ConnSlot& slot = slots_[slotIndex];
  Segment& segment = plan_[segmentIndex];
  const uint64_t pos = segment.pos;  // every attempt of this call asks from here
  net::RequestSpec request;
  request.headerLines = engine::headerLines(spec().headers(), spec().headerCount);
  request.headerLinesOwnHost = spec().flags.headersOwnHost;

  // Each failed attempt takes one server out of use, so this ends.
  for (;;) {
    if (slot.request != nullptr) closeSlot(slotIndex);
    if (early && !servers.untriedLeft()) {
      closeSlot(slotIndex);
      return false;
    }
    const int32_t chosen = spec().flags.validators ? servers.chooseServer(status, readClock().ms)
                                                   : servers.chooseServer(status);
    if (chosen < 0) {
      closeSlot(slotIndex);
      return false;
    }
    const ServerEntry& server = servers[static_cast<size_t>(chosen)];

    const uint64_t end = engine::requestedEnd(*this, segmentIndex);
    request.range = engine::requestedRange(pos, end);
    request.ifRange.reset();
    if (request.range) request.ifRange = validators.ifRangeFor(engine::mirrorKey(server.target()));
    net::OpenResult opened =
        early ? earlyMirrors.open(*session, server.target(), request, *this, slotIndex)
              : session->open(server.target(), request, slot);
    if (!opened.request) {
      // Such a failure does not get better by trying again.
      servers.takeOutOfUse(static_cast<uint32_t>(chosen), opened.error);
      status.recordCode(static_cast<int32_t>(opened.error));
      continue;
    }
    slot.holdRequest(std::move(opened.request), ++requestsIssued);
    slot.rangeEnd = end;
    if (request.range) slot.noteRangeAsked();

    {
      // The sink sets the event under the same lock; a stale signal from an
      // earlier request must not be taken for this one's completion.
      platform::MutexLock guard(*lock);
      if (slot.event() != nullptr) slot.event()->Reset();
    }
    if (const uint32_t error = slot.request->send(); error != 0) {
      status.recordCode(static_cast<int32_t>(error));
      servers.takeOutOfUse(static_cast<uint32_t>(chosen), error);
      closeSlot(slotIndex);
      continue;
    }

    slot.server = static_cast<uint32_t>(chosen);
    slot.requestSent();
    const Now issued = readClock();
    slot.startTime = issued.seconds();
    slot.issuedMs = issued.ms;
    slot.windowStart = slot.startTime;
    slot.bytes = 0;
    slot.windowBytes = 0;
    slot.curSpeed = 0;
    slot.windowSpeed = 0;
    if (!early) {
      slot.segment = static_cast<int32_t>(segmentIndex);
      segment.owner = static_cast<int32_t>(slotIndex);
      slots_.markUsed(slotIndex);
    }
    status.recordCode(0);
    slots_.markBusy(slotIndex);
    retryPause.cancel(slotIndex);
    earlyMirrors.requestSent(*this, slotIndex, segmentIndex, early);
    return true;
  }
}

void engine::Run::closeSlot(uint32_t slotIndex) {
  ConnSlot& slot = slots_[slotIndex];
  const std::unique_ptr<net::Request> request = slot.releaseRequest();
  if (request == nullptr) return;

  // Once close() returns no completion of the request runs or follows, so
  // the slot may be reused at once.
  request->close();
  slots_.resetEvent(slotIndex);
  if (slot.segment != -1) {
    plan_.releaseOwner(static_cast<size_t>(slot.segment), slotIndex);
    slot.segment = -1;
  }
  slots_.markIdle(slotIndex);
}

}  // namespace zebnet
