// The first-response checks: whether this server can serve the download the
// way the run is organised.  A run with several connections needs random
// access and a length that runs from the segment's position exactly to the
// end of the file; a single stream needs only a length that agrees with the
// host's expectation.  In both, a 206 must carry the range its request asked
// for.
//
// The checks read the head the client parsed, as they have always read the
// fields: a field longer than kReceiveBufferSize counts as absent, and a text
// value ends at a NUL byte.
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/figures.h"
#include "engine/job_spec.h"
#include "engine/job_status.h"
#include "engine/notifications.h"
#include "engine/quick_start.h"
#include "engine/requests.h"
#include "engine/response_facts.h"
#include "engine/response_handler.h"
#include "engine/run_mode.h"
#include "engine/slots.h"
#include "engine/target_file.h"
#include "engine/validators.h"

namespace zebnet {

namespace engine {

namespace {

bool fits(const std::string& value) noexcept { return value.size() < kReceiveBufferSize; }

// Accept-Ranges, as the checks read it.
std::optional<std::string_view> acceptRangesOf(const net::ResponseHead& head) {
  if (!head.acceptRanges || !fits(*head.acceptRanges)) return std::nullopt;
  const std::string_view value = *head.acceptRanges;
  return value.substr(0, value.find('\0'));
}

// Content-Range, as the checks read it; null when there is none.
const net::ContentRange* contentRangeOf(const net::ResponseHead& head) {
  return head.contentRange && fits(head.contentRange->value) ? &*head.contentRange : nullptr;
}

// "identity" (any case) or nothing: no encoding at all.
bool isIdentity(std::string_view value) noexcept {
  constexpr std::string_view kIdentity = "identity";
  if (value.empty()) return true;
  if (value.size() != kIdentity.size()) return false;
  for (size_t k = 0; k < value.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(value[k])) != kIdentity[k]) return false;
  }
  return true;
}

bool isBytes(std::string_view value) noexcept {
  constexpr std::string_view kBytes = "bytes";
  if (value.size() != kBytes.size()) return false;
  for (size_t k = 0; k < value.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(value[k])) != kBytes[k]) return false;
  }
  return true;
}

const net::ResponseHead& headOf(const Slots& slots, uint32_t i) {
  return *slots[i].request->head();
}

}  // namespace

uint32_t ResponseHandler::closeWith(uint32_t i, uint32_t result) {
  p_.requests.closeSlot(i);
  return result;
}

// The server's file is another version than the one the job's file is
// built from: the file starts over from byte 0 with this version, as after a
// 416 to a resumed run.  A file that keeps changing under the job is
// refused at last, so the job cannot go on fetching it for ever.
uint32_t ResponseHandler::fileReplaced(uint32_t i, const ServerEntry& server) {
  if (!p_.validators.startOver()) {
    const auto url = static_cast<int32_t>(p_.slots[i].server + 1);
    p_.status.fail(ZN_ERR_LENGTH, diag::Msg::kWrongLength, i + 1, url);
    p_.servers.takeOutOfUse(p_.slots[i].server);
    return closeWith(i, kResultServerFailure);
  }
  notifyServer(ZN_NOTIFY_RESUME_RESTART, server);
  return closeWith(i, kResultRestartMulti);
}

// A mirror that still serves the version the job saw replaced elsewhere, or
// one that names another version than the file's while the mirrors are not
// known to name versions alike: its answer is refused and counted, so that
// one that never catches up drops out, and the others serve meanwhile.
uint32_t ResponseHandler::refuseStale(uint32_t i) {
  const auto url = static_cast<int32_t>(p_.slots[i].server + 1);
  p_.status.fail(ZN_ERR_LENGTH, diag::Msg::kWrongLength, i + 1, url);
  p_.servers.skipOnce(p_.slots[i].server);
  countFailure(i);
  return closeWith(i, kResultServerFailure);
}

void ResponseHandler::noteEncoding(const net::ResponseHead& head, const ServerEntry& server) {
  // The body is stored as sent, never decoded; a host that asked hears once
  // per mirror that it came in an encoding.
  if (!p_.spec.flags.reportEncoding || !head.contentEncoding) return;
  if (isIdentity(*head.contentEncoding) || !p_.servers.noteEncoding(server.index())) return;
  // Not a state: HttpGetState keeps reporting what the job is doing.
  p_.notifications.notifyHost(ZN_NOTIFY_ENCODED,
                              reinterpret_cast<uintptr_t>(server.target().host.c_str()));
}

uint32_t ResponseHandler::acceptResponse(uint32_t i, uint64_t length) {
  // Only now may an existing file be cut: before any byte of this answer.
  if (!p_.target.allowFileChanges()) return closeWith(i, kResultLocalFailure);
  {
    const ConnSlot& slot = p_.slots[i];
    const net::ResponseHead& head = *slot.request->head();
    const bool fileAnswer = p_.mode.awaitingFirstResponse() != 0;
    if (fileAnswer) p_.answerFacts.accepted(head);
    if (p_.validators.accepted(slot.server, mirrorKey(p_.servers[slot.server].target()),
                               validatorOf(head), fileAnswer)) {
      p_.target.keepFileVersion();
    }
  }
  // A resumed run knows the length from its record; one that has started
  // over from byte 0 takes it from this answer like a fresh run.
  if (p_.mode.awaitingFirstResponse() != 0 &&
      (p_.target.resumed() == 0 || p_.figures.lengthFromAnswer() != 0)) {
    const int32_t g = p_.slots[i].segment;
    Segment* const segment =
        g >= 0 && static_cast<uint32_t>(g) < kMaxSegments ? &p_.plan[g] : nullptr;
    // The answer runs from the segment's position to the end of the file: a
    // first answer that failed after writing some bytes is asked again from
    // there, and its successor announces only the rest.  (0: no length.)
    const uint64_t total = length != 0 && segment != nullptr ? segment->pos + length : length;
    {
      platform::MutexLock guard(*p_.lock);
      p_.status.contentLength = total;
    }
    // The run's first segment is planned empty until the length is known and
    // is replanned only once this response is found to go on.  A response
    // that already ends in this completion (a short file, or a connection
    // dropped early) must be measured against the length it announced, or a
    // body cut short would pass for the whole file.
    // After a restart the plan holds the length known before it, which this
    // answer's own length replaces.
    const bool replaces = segment != nullptr && segment->start == 0 &&
                          (segment->end == 0 || (p_.figures.lengthFromAnswer() != 0 && total != 0));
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
bool ResponseHandler::rangeIsMisplaced(ConnSlot& slot, uint64_t askedEnd) {
  if (!slot.rangeAsked()) return true;
  const net::ContentRange* range = contentRangeOf(*slot.request->head());
  if (range == nullptr || !range->hasSpan) return true;
  const int64_t first = range->first;
  const int64_t last = range->last;
  if (first < 0 || last < first) return true;
  // Nothing is written before the first response is accepted, so the
  // segment's position is still the one the Range header named.
  if (static_cast<uint64_t>(first) != p_.plan[slot.segment].pos) return true;
  if (askedEnd == 0) return false;
  const uint64_t end = static_cast<uint64_t>(last) + 1;
  return end != askedEnd && end != p_.status.contentLength;
}

// A 206 that does not carry the bytes asked for fails its request and counts
// against its server: one that always answers so must drop out in time.
uint32_t ResponseHandler::refuseMisplaced(uint32_t i) {
  const auto url = static_cast<int32_t>(p_.slots[i].server + 1);
  p_.status.fail(ZN_ERR_LENGTH, diag::Msg::kWrongLength, i + 1, url);
  p_.servers.noteBadLength(p_.slots[i].server);
  // The quick start gave up the one stream that worked on the server's word
  // alone: the run starts over on a single stream, which needs no range.
  if (rangesBelied(p_.mode, p_.slots[i].server)) return closeWith(i, kResultSingleStream);
  countFailure(i);
  return closeWith(i, kResultServerFailure);
}

uint32_t ResponseHandler::refusedStatus(uint32_t i, const ServerEntry& server, uint32_t status) {
  switch (classifyStatus(status)) {
    case 1:  // transient
      countFailure(i);
      return closeWith(i, kResultServerFailure);
    case 2: {  // credentials
      // A server that has served this job is asked again without the dialog;
      // one that keeps refusing the credentials must still run out of tries.
      const bool servedBefore = server.responses() > 0;
      if (askCredentials(i)) {
        if (servedBefore) countFailure(i);
        return closeWith(i, kResultCredentialsRetry);
      }
      p_.servers.takeOutOfUse(p_.slots[i].server);
      return closeWith(i, kResultServerFailure);
    }
    default:  // refused
      if (server.responses() > 0) {
        // Passed over once, and counted, so that a server that has turned
        // to refusing every request is taken out of use at last.
        p_.servers.skipOnce(p_.slots[i].server);
        countFailure(i);
        return closeWith(i, kResultServerFailure);
      }
      if (p_.mode.awaitingFirstResponse() != 0 && p_.target.resumed() != 0 && status / 100 == 4) {
        notifyServer(ZN_NOTIFY_RESUME_RESTART, server);
        return closeWith(i, kResultRestartMulti);
      }
      notifyServer(ZN_NOTIFY_REFUSED, server);
      p_.servers.takeOutOfUse(p_.slots[i].server);
      return closeWith(i, kResultServerFailure);
  }
}

uint32_t ResponseHandler::singleStreamChecks(uint32_t i, uint32_t status) {
  ConnSlot& slot = p_.slots[i];
  const auto url = static_cast<int32_t>(slot.server + 1);
  // A 200 answer to a request from a later position carries the file from
  // byte 0: written at the segment's position it would corrupt the file.
  if (status == 200 && p_.plan[slot.segment].pos > 0) {
    p_.status.fail(ZN_ERR_NO_RANDOM_ACCESS, diag::Msg::kNoRandomAccess, i + 1, url);
    p_.servers.noteNoRanges(slot.server);
    return closeWith(i, kResultServerFailure);
  }
  // Likewise a 206 whose range starts elsewhere than the segment's position.
  if (status == 206 && rangeIsMisplaced(slot, slot.rangeEnd)) {
    return refuseMisplaced(i);
  }
  const net::ResponseHead& head = headOf(p_.slots, i);
  if (!head.contentLength) return acceptResponse(i, 0);
  const uint64_t length = *head.contentLength;
  if (p_.spec.expectedLength != 0 && p_.spec.expectedLength != length) {
    p_.status.fail(ZN_ERR_LENGTH, diag::Msg::kWrongLength, i + 1, url);
    p_.servers.noteBadLength(slot.server);
    p_.servers.takeOutOfUse(slot.server);
    return closeWith(i, kResultServerFailure);
  }
  return acceptResponse(i, length);
}

uint32_t ResponseHandler::severalConnectionChecks(uint32_t i, const ServerEntry& server,
                                                  uint32_t status) {
  ConnSlot& slot = p_.slots[i];
  const Segment& segment = p_.plan[slot.segment];
  const net::ResponseHead& head = headOf(p_.slots, i);
  const net::ContentRange* const range = contentRangeOf(head);
  const uint64_t askedEnd = slot.rangeEnd;  // the length check below may clear it

  // Random access is examined only on an answer to a request with a Range
  // header; the first request of a fresh job asks from byte 0 without one.
  bool noRanges = false;
  if (slot.rangeAsked()) {
    noRanges = true;
    if (const std::optional<std::string_view> accept = acceptRangesOf(head)) {
      if (isBytes(*accept)) noRanges = false;
    } else if (range != nullptr) {
      if (range->bytes) noRanges = false;
    } else {
      notifyServer(ZN_NOTIFY_NO_RANGES, server);
    }
  }

  bool lengthProblem = false;
  bool haveLength = false;
  uint64_t length = 0;
  if (head.contentLength) {
    length = *head.contentLength;
    haveLength = true;
  } else if (range != nullptr) {
    if (range->hasSpan) {
      length = static_cast<uint64_t>(range->last) - static_cast<uint64_t>(range->first) + 1;
      haveLength = true;
    }
  }
  if (!haveLength) {
    notifyServer(ZN_NOTIFY_NO_LENGTH, server);
    lengthProblem = true;
  } else {
    const uint64_t known = p_.status.contentLength;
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
    if (slot.rangeEnd != 0 && known != 0 && range != nullptr) {
      otherTotal =
          range->hasSpan && range->hasTotal && static_cast<uint64_t>(range->total) != known;
    }
    if ((until != 0 && until != segment.pos + length) || misplaced || otherTotal) {
      notifyServer(ZN_NOTIFY_BAD_LENGTH, server);
      lengthProblem = true;
    }
  }
  if (!noRanges && !lengthProblem) {
    // A misplaced range passes the length check when its length is right.
    if (status == 206 && rangeIsMisplaced(slot, askedEnd)) return refuseMisplaced(i);
    return acceptResponse(i, length);
  }

  const auto url = static_cast<int32_t>(slot.server + 1);
  if (noRanges) {
    p_.status.fail(ZN_ERR_NO_RANDOM_ACCESS, diag::Msg::kNoRandomAccess, i + 1, url);
    p_.servers.noteNoRanges(slot.server);
  }
  if (lengthProblem) {
    p_.status.fail(ZN_ERR_LENGTH, diag::Msg::kNoLength, i + 1, url);
    p_.servers.noteBadLength(slot.server);
  }
  if (server.responses() == 0) {
    // Another mirror may do better; a restart gives this one back.
    if (p_.servers.usableCount() > 1) {
      p_.servers.excludeNoRanges(slot.server);
      return closeWith(i, kResultServerFailure);
    }
    if (p_.target.resumed() != 0 && !noRanges) return closeWith(i, kResultRestartMulti);
  }
  return closeWith(i, kResultSingleStream);
}

uint32_t ResponseHandler::checkFirstResponse(uint32_t i) {
  ConnSlot& slot = p_.slots[i];
  const ServerEntry& server = p_.servers[slot.server];
  const auto url = static_cast<int32_t>(slot.server + 1);

  p_.servers.notePeer(slot.server, slot.request->peer());

  const net::ResponseHead* const head = slot.request->head();
  if (head == nullptr) {
    // A completion before the head is in: the request is out of turn.
    const uint32_t error = net::kErrorIncorrectHandleState;
    p_.servers.recordError(slot.server, error);
    p_.status.fail(static_cast<int32_t>(error), diag::Msg::kStatusQueryFailed, i + 1, url);
    countFailure(i);
    return closeWith(i, kResultServerFailure);
  }
  const uint32_t status = head->status;
  p_.servers.recordStatus(slot.server, status);
  p_.answerFacts.answered(slot.server, *head);

  if (status != 200 && status != 206) {
    if (p_.spec.flags.validators && (status == 429 || status == 503) && head->retryAfterSeconds) {
      p_.servers.noteRetryAfter(slot.server, *head->retryAfterSeconds, now().ms);
    }
    p_.status.fail(ZN_ERR_HTTP_STATUS, diag::Msg::kStatusCode, i + 1, url, status);
    return refusedStatus(i, server, status);
  }
  {
    const Validator named = validatorOf(*head);
    if (p_.validators.stale(named)) return refuseStale(i);
    const std::string key = mirrorKey(server.target());
    if (p_.validators.changed(slot.server, key, named)) return fileReplaced(i, server);
    if (p_.validators.named(key, named)) p_.target.keepFileVersion();
    if (p_.validators.unconfirmed(key, named)) return refuseStale(i);
  }
  noteEncoding(*head, server);
  if (p_.mode.singleStream() != 0) return singleStreamChecks(i, status);
  return severalConnectionChecks(i, server, status);
}

bool announcesByteRanges(const net::ResponseHead& head) {
  const std::optional<std::string_view> accept = acceptRangesOf(head);
  return accept && isBytes(*accept);
}

}  // namespace engine

}  // namespace zebnet
