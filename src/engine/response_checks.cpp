// The first-response checks: whether this server can serve the download the
// way the run is organised.  A run with several connections needs random
// access and a length that runs from the segment's position exactly to the
// end of the file; a single stream needs only a length that agrees with the
// host's expectation.  In both, a 206 must carry the range its request asked
// for.  Also the status classes, the slow-link time-out test and the
// credentials dialog.
#include "engine/response_checks.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "engine/response.h"
#include "platform/last_error.h"

namespace zebnet {

namespace engine {

namespace {

bool isBlank(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

const char* skipBlanks(const char* p) noexcept {
  while (isBlank(*p)) ++p;
  return p;
}

// Reads an optionally signed decimal number at p (after white space);
// returns the character after it, or null when there are no digits.
const char* readNumber(const char* p, int64_t* value) noexcept {
  p = skipBlanks(p);
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!isDigit(*p)) return nullptr;
  // Accumulate towards the sign so that the most negative value fits.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t result = 0;
  bool overflow = false;
  for (; isDigit(*p); ++p) {
    const int digit = *p - '0';
    if (!overflow) {
      if (negative ? result < (kMin + digit) / 10 : result > (kMax - digit) / 10) {
        overflow = true;
      } else {
        result = result * 10 + (negative ? -digit : digit);
      }
    }
  }
  *value = overflow ? (negative ? kMin : kMax) : result;
  return p;
}

// Queries a text header of the slot's request into its receive buffer.
bool queryText(DownloadObject& o, ConnSlot& slot, uint32_t level) {
  char* const text = slot.buffer.get();
  uint32_t length = kReceiveBufferSize;
  uint32_t index = 0;
  if (!o.env.http->HttpQueryInfoA(slot.request, level, text, &length, &index)) return false;
  text[length < kReceiveBufferSize ? length : kReceiveBufferSize - 1] = '\0';
  return true;
}

uint32_t closeWith(DownloadObject& o, uint32_t i, uint32_t result) {
  o.closeSlot(i);
  return result;
}

uint32_t acceptResponse(DownloadObject& o, uint32_t i, uint64_t length) {
  // Only now may an existing file be cut: before any byte of this answer.
  if (!o.allowFileChanges()) return closeWith(o, i, kResultLocalFailure);
  // A resumed run knows the length from its record; one that has started
  // over from byte 0 takes it from this answer like a fresh run.
  if (o.awaitingFirstResponse != 0 && (o.resumed == 0 || o.lengthFromAnswer != 0)) {
    const int32_t g = o.slots[i].segment;
    Segment* const segment =
        g >= 0 && static_cast<uint32_t>(g) < kMaxSegments ? &o.segments[g] : nullptr;
    // The answer runs from the segment's position to the end of the file: a
    // first answer that failed after writing some bytes is asked again from
    // there, and its successor announces only the rest.  (0: no length.)
    const uint64_t total = length != 0 && segment != nullptr ? segment->pos + length : length;
    {
      platform::MutexLock guard(*o.lock);
      o.contentLength = total;
    }
    // The run's first segment is planned empty until the length is known and
    // is replanned only once this response is found to go on.  A response
    // that already ends in this completion (a short file, or a connection
    // dropped early) must be measured against the length it announced, or a
    // body cut short would pass for the whole file.
    // After a restart the plan holds the length known before it, which this
    // answer's own length replaces.
    const bool replaces = segment != nullptr && segment->start == 0 &&
                          (segment->end == 0 || (o.lengthFromAnswer != 0 && total != 0));
    if (replaces) segment->end = total;
  }
  return kAccepted;
}

// Whether a 206 answer cannot be placed at the position its request asked
// from.  Its Content-Range must start there and, when the request asked for
// an end, stop at that end or at the file's last byte (a server may ignore
// the asked end; the plan then stops the stream).  A 206 to a request sent
// without our Range header (a host's header line asked for a range) or one
// without a readable Content-Range says nothing trustworthy about where its
// bytes belong: written at the segment's position they could corrupt the file.
bool rangeIsMisplaced(DownloadObject& o, ConnSlot& slot, uint64_t askedEnd) {
  if (slot.rangeSent == 0) return true;
  char* const text = slot.buffer.get();
  if (!queryText(o, slot, platform::kQueryContentRange)) return true;
  toLowerAscii(text);
  int64_t first = 0;
  int64_t last = 0;
  if (!parseContentRange(text, &first, &last) || first < 0 || last < first) return true;
  // Nothing is written before the first response is accepted, so the
  // segment's position is still the one the Range header named.
  if (static_cast<uint64_t>(first) != o.segments[slot.segment].pos) return true;
  if (askedEnd == 0) return false;
  const uint64_t end = static_cast<uint64_t>(last) + 1;
  return end != askedEnd && end != o.contentLength;
}

// A 206 that does not carry the bytes asked for fails its request and counts
// against its server: one that always answers so must drop out in time.
uint32_t refuseMisplaced(DownloadObject& o, uint32_t i, ServerEntry& server) {
  const auto url = static_cast<int32_t>(o.slots[i].server + 1);
  o.status.fail(ZN_ERR_LENGTH, diag::Msg::kWrongLength, i + 1, url);
  server.badLength = 1;
  countFailure(server, o.retryLimit);
  return closeWith(o, i, kResultServerFailure);
}

uint32_t refusedStatus(DownloadObject& o, uint32_t i, ServerEntry& server, uint32_t status) {
  switch (DownloadObject::classifyStatus(status)) {
    case 1:  // transient
      countFailure(server, o.retryLimit);
      return closeWith(o, i, kResultServerFailure);
    case 2: {  // credentials
      // A server that has served this job is asked again without the dialog;
      // one that keeps refusing the credentials must still run out of tries.
      const bool servedBefore = server.responses > 0;
      if (o.askCredentials(i)) {
        if (servedBefore) countFailure(server, o.retryLimit);
        return closeWith(o, i, kResultCredentialsRetry);
      }
      server.disabled = 1;
      return closeWith(o, i, kResultServerFailure);
    }
    default:  // refused
      if (server.responses > 0) {
        // Passed over once, and counted, so that a server that has turned
        // to refusing every request is taken out of use at last.
        server.skipOnce = 1;
        countFailure(server, o.retryLimit);
        return closeWith(o, i, kResultServerFailure);
      }
      if (o.awaitingFirstResponse != 0 && o.resumed != 0 && status / 100 == 4) {
        notifyServer(o, ZN_NOTIFY_RESUME_RESTART, server);
        return closeWith(o, i, kResultRestartMulti);
      }
      notifyServer(o, ZN_NOTIFY_REFUSED, server);
      server.disabled = 1;
      return closeWith(o, i, kResultServerFailure);
  }
}

uint32_t singleStreamChecks(DownloadObject& o, uint32_t i, ServerEntry& server, uint32_t status) {
  ConnSlot& slot = o.slots[i];
  const auto url = static_cast<int32_t>(slot.server + 1);
  // A 200 answer to a request from a later position carries the file from
  // byte 0: written at the segment's position it would corrupt the file.
  if (status == 200 && o.segments[slot.segment].pos > 0) {
    o.status.fail(ZN_ERR_NO_RANDOM_ACCESS, diag::Msg::kNoRandomAccess, i + 1, url);
    server.noRanges = 1;
    return closeWith(o, i, kResultServerFailure);
  }
  // Likewise a 206 whose range starts elsewhere than the segment's position.
  if (status == 206 && rangeIsMisplaced(o, slot, slot.rangeEnd)) {
    return refuseMisplaced(o, i, server);
  }
  if (!queryText(o, slot, platform::kQueryContentLength)) return acceptResponse(o, i, 0);
  const auto length = static_cast<uint64_t>(parseInt64(slot.buffer.get()));
  if (o.expectedLength != 0 && o.expectedLength != length) {
    o.status.fail(ZN_ERR_LENGTH, diag::Msg::kWrongLength, i + 1, url);
    server.badLength = 1;
    server.disabled = 1;
    return closeWith(o, i, kResultServerFailure);
  }
  return acceptResponse(o, i, length);
}

uint32_t severalConnectionChecks(DownloadObject& o, uint32_t i, ServerEntry& server,
                                 uint32_t status) {
  ConnSlot& slot = o.slots[i];
  const Segment& segment = o.segments[slot.segment];
  char* const text = slot.buffer.get();
  const uint64_t askedEnd = slot.rangeEnd;  // the length check below may clear it

  // Random access is examined only on an answer to a request with a Range
  // header; the first request of a fresh job asks from byte 0 without one.
  bool noRanges = false;
  if (slot.rangeSent != 0) {
    noRanges = true;
    if (queryText(o, slot, platform::kQueryAcceptRanges)) {
      toLowerAscii(text);
      if (std::strcmp(text, "bytes") == 0) noRanges = false;
    } else if (queryText(o, slot, platform::kQueryContentRange)) {
      toLowerAscii(text);
      if (std::strncmp(text, "bytes", 5) == 0) noRanges = false;
    } else {
      notifyServer(o, ZN_NOTIFY_NO_RANGES, server);
    }
  }

  bool lengthProblem = false;
  bool haveLength = false;
  uint64_t length = 0;
  if (queryText(o, slot, platform::kQueryContentLength)) {
    length = static_cast<uint64_t>(parseInt64(text));
    haveLength = true;
  } else if (queryText(o, slot, platform::kQueryContentRange)) {
    toLowerAscii(text);
    int64_t first = 0;
    int64_t last = 0;
    if (parseContentRange(text, &first, &last)) {
      length = static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1;
      haveLength = true;
    }
  }
  if (!haveLength) {
    notifyServer(o, ZN_NOTIFY_NO_LENGTH, server);
    lengthProblem = true;
  } else {
    const uint64_t known = o.contentLength;
    // The response must run exactly to the end of the file (or to the end
    // asked for); a 200 answer to a request from a later position starts at
    // byte 0 and never does.  A server that ignores the asked end and sends
    // everything to the end of the file is fine: the plan stops the stream.
    const bool misplaced = status == 200 && segment.pos > 0;
    if (slot.rangeEnd != 0 && known != 0 && known == segment.pos + length) slot.rangeEnd = 0;
    const uint64_t until = slot.rangeEnd != 0 ? slot.rangeEnd : known;
    // A response that stops at the asked end says nothing about the end of
    // the file but in its Content-Range total: a file that has changed
    // size on the server must still be noticed.
    bool otherTotal = false;
    if (slot.rangeEnd != 0 && known != 0 && queryText(o, slot, platform::kQueryContentRange)) {
      toLowerAscii(text);
      int64_t total = 0;
      otherTotal = parseContentRangeTotal(text, &total) && static_cast<uint64_t>(total) != known;
    }
    if ((until != 0 && until != segment.pos + length) || misplaced || otherTotal) {
      notifyServer(o, ZN_NOTIFY_BAD_LENGTH, server);
      lengthProblem = true;
    }
  }
  if (!noRanges && !lengthProblem) {
    // A misplaced range passes the length check when its length is right.
    if (status == 206 && rangeIsMisplaced(o, slot, askedEnd)) return refuseMisplaced(o, i, server);
    return acceptResponse(o, i, length);
  }

  const auto url = static_cast<int32_t>(slot.server + 1);
  if (noRanges) {
    o.status.fail(ZN_ERR_NO_RANDOM_ACCESS, diag::Msg::kNoRandomAccess, i + 1, url);
    server.noRanges = 1;
  }
  if (lengthProblem) {
    o.status.fail(ZN_ERR_LENGTH, diag::Msg::kNoLength, i + 1, url);
    server.badLength = 1;
  }
  if (server.responses == 0) {
    uint32_t usable = 0;
    for (uint32_t k = 0; k < o.serverCount && k < kMaxServers; ++k) {
      usable += o.servers[k].disabled == 0 ? 1 : 0;
    }
    // Another mirror may do better; a restart gives this one back.
    if (usable > 1) {
      server.disabled = 1;
      server.excludedNoRanges = 1;
      return closeWith(o, i, kResultServerFailure);
    }
    if (o.resumed != 0 && !noRanges) return closeWith(o, i, kResultRestartMulti);
  }
  return closeWith(o, i, kResultSingleStream);
}

}  // namespace

int64_t parseInt64(const char* text) noexcept {
  int64_t value = 0;
  return readNumber(text, &value) != nullptr ? value : 0;
}

bool parseContentRange(const char* text, int64_t* first, int64_t* last) noexcept {
  if (std::strncmp(text, "bytes", 5) != 0) return false;
  const char* p = readNumber(text + 5, first);
  if (p == nullptr) return false;
  p = skipBlanks(p);
  if (*p != '-') return false;
  return readNumber(p + 1, last) != nullptr;
}

bool parseContentRangeTotal(const char* text, int64_t* total) noexcept {
  int64_t first = 0;
  int64_t last = 0;
  if (!parseContentRange(text, &first, &last)) return false;
  const char* slash = std::strchr(text, '/');
  return slash != nullptr && readNumber(slash + 1, total) != nullptr;
}

void toLowerAscii(char* text) noexcept {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}

uint32_t checkFirstResponse(DownloadObject& o, uint32_t i) {
  ConnSlot& slot = o.slots[i];
  ServerEntry& server = o.servers[slot.server];
  const auto url = static_cast<int32_t>(slot.server + 1);

  server.peer.length = 16;
  server.peer.error = o.queryPeerAddress(slot.request, server.peer.address, &server.peer.length);

  uint32_t status = 0;
  uint32_t statusLength = sizeof status;
  uint32_t index = 0;
  if (!o.env.http->HttpQueryInfoA(slot.request,
                                  platform::kQueryStatusCode | platform::kQueryFlagNumber, &status,
                                  &statusLength, &index)) {
    const uint32_t error = platform::GetLastError();
    server.lastError = error;
    o.status.fail(static_cast<int32_t>(error), diag::Msg::kStatusQueryFailed, i + 1, url);
    countFailure(server, o.retryLimit);
    return closeWith(o, i, kResultServerFailure);
  }
  server.httpStatus = status;

  if (status != 200 && status != 206) {
    o.status.fail(ZN_ERR_HTTP_STATUS, diag::Msg::kStatusCode, i + 1, url, status);
    return refusedStatus(o, i, server, status);
  }
  if (o.singleStream != 0) return singleStreamChecks(o, i, server, status);
  return severalConnectionChecks(o, i, server, status);
}

}  // namespace engine

uint32_t DownloadObject::classifyStatus(uint32_t status) noexcept {
  switch (status) {
    case 200:
    case 206:
      return 0;  // good
    case 408:
    case 500:
    case 504:
      return 1;  // transient: counted against the retry limit
    case 401:
    case 407:
      return 2;  // credentials wanted
    default:
      return 3;  // refused
  }
}

bool DownloadObject::isSlowTimeout(const ConnSlot& slot, uint32_t error) {
  if (error != platform::kErrorTimeout) return false;
  if (static_cast<uint32_t>(nowSeconds() - slot.startTime) <= 10) return false;
  const uint32_t best = servers[slot.server].maxSpeed;
  if (best <= 256) return false;
  const uint32_t own = slot.avgSpeed;
  return own == 0 || best / own > 20;
}

bool DownloadObject::askCredentials(uint32_t i) {
  ConnSlot& slot = slots[i];
  ServerEntry& server = servers[slot.server];
  // A server that has served this job before already has the credentials:
  // send again without asking.
  if (server.responses > 0) return true;

  // The dialog is modal and runs here on the worker; a cancel ends it with a
  // quit message, which is why the flag is visible to other threads.
  dialogShown = 1;
  uint32_t result = env.http->InternetErrorDlg(
      ownerWindow, slot.request, platform::kErrorIncorrectPassword, platform::kDlgFlags, nullptr);
  dialogShown = 0;
  if (result == 0) result = platform::kErrorCancelled;
  if (result == platform::kErrorForceRetry) return true;

  status.recordCode(static_cast<int32_t>(result));
  server.lastError = result;
  if (result == platform::kErrorCancelled) {
    status.fail(static_cast<int32_t>(result), diag::Msg::kPasswordCancelled);
  } else if (result == platform::kErrorInvalidHandle) {
    status.fail(static_cast<int32_t>(result), diag::Msg::kInvalidWindow);
  }
  return false;
}

}  // namespace zebnet
