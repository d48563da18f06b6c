// Server choice and request issue: picks the best usable mirror, builds and
// sends the GET for one segment on one slot, closes a slot's request safely,
// and records asynchronous completions for the worker.
//
// A local failure while building or sending a request takes the mirror out
// of use at once (it is not counted against the retry limit): such failures
// do not get better by trying again.
#include "engine/server_choice.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/last_error.h"
#include "platform/url.h"

namespace zebnet {

namespace engine {

bool comesFirst(const ServerEntry& b, const ServerEntry& a) noexcept {
  if ((a.disabled != 0) != (b.disabled != 0)) return b.disabled == 0;
  if ((a.connect == nullptr) != (b.connect == nullptr)) return b.connect == nullptr;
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

void buildObjectName(const ServerEntry& server, char* out) noexcept {
  const size_t path = strnlen(server.urlPath, kObjectNameMax);
  std::memcpy(out, server.urlPath, path);
  const size_t extra = strnlen(server.extraInfo, kObjectNameMax - path);
  std::memcpy(out + path, server.extraInfo, extra);
  out[path + extra] = '\0';
}

void formatRangeLine(uint64_t pos, char* out) noexcept {
  std::snprintf(out, kRangeLineMax, "Range: bytes=%llu-\r\n", static_cast<unsigned long long>(pos));
}

void formatRangeLine(uint64_t pos, uint64_t end, char* out) noexcept {
  std::snprintf(out, kRangeLineMax, "Range: bytes=%llu-%llu\r\n",
                static_cast<unsigned long long>(pos), static_cast<unsigned long long>(end - 1));
}

uint64_t requestedEnd(const DownloadObject& o, uint32_t segment) noexcept {
  if (!o.tailSharing || o.singleStream != 0 || segment >= o.connCount) return 0;
  const uint64_t length = o.contentLength;
  const Segment& s = o.segments[segment];
  // A request from byte 0 goes without a Range header (the single-stream
  // fallback relies on that), and one to the end of the file needs no end.
  if (length == 0 || s.pos == 0 || s.end <= s.pos || s.end >= length) return 0;
  return s.end;
}

}  // namespace engine

int32_t DownloadObject::chooseServer() {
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
    if (server.connect == nullptr) {
      const uint32_t flags = server.scheme == platform::kSchemeHttps ? platform::kFlagSecure : 0;
      server.connect =
          env.http->InternetConnectA(session, server.hostName, server.port, server.userName,
                                     server.password, platform::kServiceHttp, flags, 0);
      if (server.connect == nullptr) {
        const uint32_t error = platform::GetLastError();
        server.disabled = 1;
        server.lastError = error;
        status.recordCode(static_cast<int32_t>(error));
        continue;
      }
    }
    chosen = static_cast<int32_t>(order[pos]);
    break;
  }
  if (chosen < 0) return -1;
  // A skip lasts until the next choice that reaches the server or passes it.
  for (uint32_t later = pos + 1; later < count; ++later) servers[order[later]].skipOnce = 0;
  status.recordCode(0);
  return chosen;
}

bool DownloadObject::issueRequest(uint32_t slotIndex, uint32_t segmentIndex) {
  ConnSlot& slot = slots[slotIndex];
  Segment& segment = segments[segmentIndex];
  const uint64_t pos = segment.pos;  // every attempt of this call asks from here
  static const char* const kAcceptTypes[] = {"*/*", nullptr};
  platform::HttpClient& http = *env.http;

  // Each failed attempt takes one server out of use, so this ends.
  for (;;) {
    if (slot.request != nullptr) closeSlot(slotIndex);
    const int32_t chosen = chooseServer();
    if (chosen < 0) {
      closeSlot(slotIndex);
      return false;
    }
    ServerEntry& server = servers[chosen];
    const auto dropServer = [&](uint32_t error) {
      server.disabled = 1;
      server.lastError = error;
      status.recordCode(static_cast<int32_t>(error));
    };

    char objectName[engine::kObjectNameMax + 1];
    engine::buildObjectName(server, objectName);
    const platform::HINTERNET request =
        http.HttpOpenRequestA(server.connect, "GET", objectName, "HTTP/1.1", nullptr, kAcceptTypes,
                              platform::kRequestFlags, reinterpret_cast<uintptr_t>(&slot));
    slot.request = request;
    if (request == nullptr) {
      dropServer(platform::GetLastError());
      continue;
    }

    bool built = true;
    slot.rangeEnd = engine::requestedEnd(*this, segmentIndex);
    if (pos > 0) {
      slot.rangeSent = 1;
      char range[engine::kRangeLineMax];
      if (slot.rangeEnd != 0) {
        engine::formatRangeLine(pos, slot.rangeEnd, range);
      } else {
        engine::formatRangeLine(pos, range);
      }
      built = http.HttpAddRequestHeadersA(request, range, -1, platform::kAddReqFlagAdd);
    }
    const char* line = headerBlock.get();
    for (uint32_t k = 0; built && k < headerCount; ++k) {
      built = http.HttpAddRequestHeadersA(request, line, -1, platform::kAddReqFlagAdd);
      line += std::strlen(line) + 1;
    }
    if (!built) {
      dropServer(platform::GetLastError());
      closeSlot(slotIndex);
      continue;
    }

    {
      // The callback sets the event under the same lock; a stale signal
      // from an earlier request must not be taken for this one's completion.
      platform::MutexLock guard(*lock);
      if (slot.event != nullptr) slot.event->Reset();
    }
    if (!http.HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
      const uint32_t error = platform::GetLastError();
      status.recordCode(static_cast<int32_t>(error));
      if (error != platform::kErrorIoPending) {
        server.disabled = 1;
        server.lastError = error;
        closeSlot(slotIndex);
        continue;
      }
    }

    slot.server = static_cast<uint32_t>(chosen);
    slot.headersDone = 0;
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

void DownloadObject::closeSlot(uint32_t slotIndex) {
  ConnSlot& slot = slots[slotIndex];
  const platform::HINTERNET request = slot.request;
  slot.request = nullptr;
  if (request == nullptr) return;

  (void)env.http->InternetCloseHandle(request);
  // The slot may be reused only once the client has let go of the request:
  // until its closing notice a late completion could still reach the slot.
  if (closedEvent) (void)env.clock->WaitForSingleObject(closedEvent.get(), platform::kInfinite);
  if (connEvents[slotIndex]) connEvents[slotIndex]->Reset();
  if (slot.segment != -1) {
    // A segment the plan has handed to another slot keeps its new owner.
    Segment& segment = segments[static_cast<size_t>(slot.segment)];
    if (segment.owner == static_cast<int32_t>(slotIndex)) segment.owner = -1;
    slot.segment = -1;
  }
  activeMask &= ~(1u << slotIndex);
}

void DownloadObject::wininetStatusCallback(platform::HINTERNET, uintptr_t context, uint32_t status,
                                           void* info, uint32_t) {
  auto* slot = reinterpret_cast<ConnSlot*>(context);
  if (slot == nullptr) return;
  if (status == platform::kStatusHandleClosing) {
    if (slot->closedEvent != nullptr) slot->closedEvent->Set();
  } else if (status == platform::kStatusRequestComplete) {
    const auto* result = static_cast<const platform::InternetAsyncResult*>(info);
    platform::MutexLock guard(*slot->lock);
    slot->asyncError = 0;
    if (result != nullptr && result->dwResult == 0) slot->asyncError = result->dwError;
    slot->event->Set();
  }
}

uint32_t DownloadObject::queryPeerAddress(platform::HINTERNET request, void* address,
                                          int32_t* length) {
  platform::InternetDiagnosticSocketInfo info{};
  uint32_t infoLength = sizeof info;
  uint32_t queryError = 0;
  if (!env.http->InternetQueryOptionA(request, platform::kOptionDiagnosticSocketInfo, &info,
                                      &infoLength)) {
    queryError = platform::GetLastError();
    if (queryError != platform::kErrorIoPending) return queryError;
  }

  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  if (getpeername(static_cast<int>(info.Socket), reinterpret_cast<sockaddr*>(&peer), &peerLength) !=
      0) {
    return static_cast<uint32_t>(errno);
  }
  // The record holds an IPv4 address; anything longer does not fit it.
  if (peer.ss_family != AF_INET || *length < 0 || peerLength > static_cast<socklen_t>(*length)) {
    return platform::kWsaeFault;
  }
  std::memcpy(address, &peer, peerLength);
  *length = static_cast<int32_t>(peerLength);
  return queryError;
}

}  // namespace zebnet
