// The response handler: serves one completion on a slot.  The first
// completion of a request is examined (engine/response_checks.cpp); then
// everything the client has ready is drained into the target file at the
// position of the slot's segment, until a read is pending or the response
// has ended.  The result tells the event loop what to do next.  Also the
// status classes, the slow-link time-out test and the credentials question.
//
// The drain allocates and copies nothing: each read lends a view of the
// request's own body buffer (up to tens of KiB), which is written to the file
// straight from there, and the file is positioned once per call, each chunk
// landing straight on after the previous one.
//
// Under a rate limit each read takes at most what the run's pacer allows
// (engine/rate_pacer.h); when it allows nothing the drain stops with the
// data left in the buffer, and the pacer holds the slot for its turn.
#include "engine/response_handler.h"

#include <algorithm>
#include <optional>
#include <span>

#include "engine/bounded_work.h"
#include "engine/early_mirrors.h"
#include "engine/figures.h"
#include "engine/job_spec.h"
#include "engine/job_status.h"
#include "engine/notifications.h"
#include "engine/ordered_delivery.h"
#include "engine/rate_pacer.h"
#include "engine/requests.h"
#include "engine/run_mode.h"
#include "engine/running_digest.h"
#include "engine/slots.h"
#include "engine/target_file.h"
#include "platform/last_error.h"
#include "resume/checkpoint.h"

namespace zebnet {

namespace engine {

uint32_t ResponseHandler::failureLimit() const noexcept {
  return p_.mode.failureLimit(p_.spec.retryLimit);
}

bool ResponseHandler::keepsRunningRecord() const {
  return p_.target.keepsRunningRecord(p_.mode.openConnections(), p_.mode.singleStream() != 0);
}

void ResponseHandler::countFailure(uint32_t i, bool keepInUse) noexcept {
  const ConnSlot& slot = p_.slots[i];
  // Every counted failure has just been written to the status.
  p_.recurring.note();
  p_.servers.countFailure(slot.server, failureLimit(), slot.requestId, keepInUse);
}

void ResponseHandler::noteProgress(uint32_t i) noexcept {
  const ConnSlot& slot = p_.slots[i];
  p_.servers.noteProgress(slot.server, slot.requestId);
}

void ResponseHandler::notifyServer(uint32_t code, const ServerEntry& server) {
  p_.notifications.raiseNotification(code,
                                     reinterpret_cast<uintptr_t>(server.target().host.c_str()));
}

}  // namespace engine

namespace {
// Where the segment's position stands once this response's body is whole,
// by its Content-Length (kNoBodyEnd: it announced none).  The client has
// already refused a length that is malformed or given twice differently.
uint64_t announcedBodyEnd(const net::ResponseHead& head, const Segment& segment) {
  if (!head.contentLength) return kNoBodyEnd;
  const uint64_t body = *head.contentLength;
  return body < kNoBodyEnd - segment.pos ? segment.pos + body : kNoBodyEnd - 1;
}

enum class BodyEnd { kWhole, kShort, kOtherLength };

// What the end of a response's body means for its segment, on a single
// stream or not, against the host's expected length (0: none).
BodyEnd judgeBodyEnd(bool singleStream, uint64_t expectedLength, const ConnSlot& slot,
                     const Segment& segment) {
  const bool announced = slot.bodyEnd != kNoBodyEnd;
  // A single stream whose body has no length ends where its server closed
  // or its last chunk came; the host's expected length is the only measure
  // it can be held to, and a body of another length is another file.
  if (!announced && singleStream && expectedLength != 0) {
    return segment.pos == expectedLength ? BodyEnd::kWhole : BodyEnd::kOtherLength;
  }
  if (segment.end != 0) return segment.pos >= segment.end ? BodyEnd::kWhole : BodyEnd::kShort;
  // No end is known for the segment (the file's length is not fixed yet):
  // the body must at least be as long as it said it was.
  return announced && segment.pos < slot.bodyEnd ? BodyEnd::kShort : BodyEnd::kWhole;
}

// Books the bytes just written to `segment` over [from, to) against the
// furthest position answers have carried it to: whatever lies below that is
// delivered again, the rest moves it on.
void bookReach(engine::RedeliveryBound& redelivery, Segment& segment, uint64_t from,
               uint64_t to) noexcept {
  redelivery.noteWritten(from, to, segment.reach);
  segment.reach = std::max(segment.reach, to);
}
}  // namespace

uint32_t engine::ResponseHandler::handleCompletion(uint32_t i, uint64_t* bytesWritten) {
  // The first completion of a run, good or bad, marks its first response time.
  if (p_.figures.awaitingFirstData()) p_.figures.noteFirstData(now().tenths());
  *bytesWritten = 0;
  ConnSlot& slot = p_.slots[i];

  if (slot.request == nullptr) {
    p_.requests.closeSlot(i);
    return kResultIdle;
  }

  const auto urlNumber = static_cast<int32_t>(slot.server + 1);
  uint32_t asyncError = 0;
  {
    platform::MutexLock guard(*p_.lock);
    asyncError = slot.asyncError;
    p_.status.recordCode(static_cast<int32_t>(asyncError));
  }
  if (asyncError != 0) {
    p_.status.fail(static_cast<int32_t>(asyncError), diag::Msg::kDownloadFailed, i + 1, urlNumber);
    p_.servers.recordError(slot.server, asyncError);
    // A time-out on a connection far slower than its server's best one is
    // blamed on the connection: pass the server over once, keep it in use.
    const bool slowTimeout = isSlowTimeout(slot, asyncError);
    if (slowTimeout) p_.servers.skipOnce(slot.server);
    countFailure(i, slowTimeout);
    p_.requests.closeSlot(i);
    return kResultServerFailure;
  }

  if (!slot.headAccepted()) {
    // An early mirror's head is checked against the segment it asks for.
    p_.earlyMirrors.lendSegment(i);
    const uint32_t checked = checkFirstResponse(i);
    if (checked != kAccepted) return checked;
    // The first head accepted in a wait for the first answer ends the other
    // requests of the wait; an early mirror's is read on as slot 0's.
    i = p_.earlyMirrors.headAccepted(i, failureLimit());
  }
  return drainBody(i, bytesWritten);
}

uint32_t engine::ResponseHandler::drainBody(uint32_t i, uint64_t* bytesWritten) {
  ConnSlot& slot = p_.slots[i];
  const uint32_t server = slot.server;
  const auto urlNumber = static_cast<int32_t>(slot.server + 1);
  p_.servers.noteResponse(server);

  Segment& segment = p_.plan[slot.segment];
  if (!slot.headAccepted()) slot.bodyEnd = announcedBodyEnd(*slot.request->head(), segment);
  // Only an answer that carries its segment beyond where any earlier one
  // reached clears its server's failures: one that cuts off every time
  // after delivering the same bytes again is failing, however much it sends.
  const uint64_t reachBefore = segment.reach;
  if (!seekTo(segment)) return closeWith(i, kResultLocalFailure);

  for (;;) {
    const std::optional<net::ReadResult> next = nextRead(i);
    // Held back by the rate limit, the slot waits for its turn as if a read
    // were pending (the loop serves it then).
    const net::ReadResult read = next.value_or(net::ReadResult::pending());
    if (read.kind == net::ReadResult::Kind::kEnd) break;
    if (read.kind == net::ReadResult::Kind::kPending) {
      slot.acceptHead();
      if (segment.reach > reachBefore) noteProgress(i);
      return kResultReading;
    }
    if (read.kind == net::ReadResult::Kind::kError) {
      const uint32_t error = read.error;
      p_.servers.recordError(server, error);
      p_.status.fail(static_cast<int32_t>(error), diag::Msg::kReadFailed, i + 1, urlNumber);
      // Cut after it moved the segment on: the failures before it are
      // cleared as for any answer that progressed, then this one counts.
      if (segment.reach > reachBefore) noteProgress(i);
      countFailure(i);
      p_.requests.closeSlot(i);
      return kResultServerFailure;
    }
    // Written from the client's buffer itself, before the next read reuses it.
    const auto n = static_cast<uint32_t>(read.bytes.size());
    const uint64_t from = segment.pos;
    if (!writeReceived(read.bytes.data(), n, segment, bytesWritten)) {
      p_.requests.closeSlot(i);
      return kResultLocalFailure;
    }
    bookReach(p_.redelivery, segment, from, segment.pos);
    p_.servers.addBytes(server, n);
    p_.figures.countBytes(n);
    if (passDue(*bytesWritten)) {
      // The slot is served again at the next wait, after the pass.
      slot.acceptHead();
      if (segment.reach > reachBefore) noteProgress(i);
      slot.signal();
      return kResultReading;
    }
  }

  return bodyEnded(i, reachBefore);
}

bool engine::ResponseHandler::seekTo(const Segment& segment) {
  // A sink job may have no file: its bytes go to the sink alone.
  const bool toFile = p_.target.handle() != nullptr || !p_.delivery.active();
  if (!toFile) return true;
  if (p_.target.handle() && p_.target.handle()->SetFilePointerEx(static_cast<int64_t>(segment.pos),
                                                                 platform::kFileBegin, nullptr)) {
    return true;
  }
  const uint32_t error =
      p_.target.handle() ? platform::GetLastError() : platform::kErrorInvalidHandle;
  p_.status.fail(static_cast<int32_t>(error), diag::Msg::kSeekFailed, p_.spec.filePath);
  return false;
}

uint32_t engine::ResponseHandler::bodyEnded(uint32_t i, uint64_t reachBefore) {
  ConnSlot& slot = p_.slots[i];
  const uint32_t server = slot.server;
  const auto urlNumber = static_cast<int32_t>(slot.server + 1);
  const Segment& segment = p_.plan[slot.segment];
  const BodyEnd end =
      judgeBodyEnd(p_.mode.singleStream() != 0, p_.spec.expectedLength, slot, segment);
  if (end == BodyEnd::kWhole) {
    slot.acceptHead();
    if (segment.reach > reachBefore) noteProgress(i);
    return kResultSegmentDone;  // the request stays open until the plan closes it
  }
  if (end == BodyEnd::kOtherLength) {
    // As when a Content-Length disagrees with the host: this server has
    // another file, and asking it again gives the same one.
    p_.status.fail(ZN_ERR_LENGTH, diag::Msg::kWrongLength, i + 1, urlNumber);
    p_.servers.noteBadLength(server);
    p_.servers.takeOutOfUse(server);
  } else {
    p_.status.fail(ZN_ERR_SHORT_DATA, diag::Msg::kShortData);
    // A body that came whole in this one completion (a fast stream) has
    // progressed no less than one that came in several.
    if (segment.reach > reachBefore) noteProgress(i);
    countFailure(i);
  }
  p_.requests.closeSlot(i);
  return kResultServerFailure;
}

bool engine::ResponseHandler::passDue(uint64_t written) const {
  // A loopback stream never runs dry, so without a bound one completion
  // would drain a whole segment (hundreds of MiB) before the pass that opens
  // the other connections and hands the digest its frontier.  With tail
  // sharing a job that takes a digest returns to the loop after every
  // kPassBytes; otherwise a completion reads until the client has nothing.
  // A sink job passes as often: the pass opens its other connections and
  // lets the connections its window held read again.
  if (written < kPassBytes) return false;
  return p_.delivery.active() || (p_.spec.flags.tailSharing && (p_.spec.takesDigest()));
}

std::optional<net::ReadResult> engine::ResponseHandler::nextRead(uint32_t i) {
  ConnSlot& slot = p_.slots[i];
  // A sink job reads no further than its window reaches; a connection at
  // the window's end is held until the sink has taken more.
  const size_t room = p_.delivery.room(p_.plan[slot.segment].pos);
  if (room == 0) {
    p_.delivery.hold(i, slot.requestId, p_.plan[slot.segment].pos);
    return std::nullopt;
  }
  if (!p_.pacer.active()) {
    return room == OrderedDelivery::kUnbounded ? slot.request->read()
                                               : slot.request->readUpTo(room);
  }
  const size_t allowed = p_.pacer.allowance(now().ms);
  if (allowed == 0) {
    p_.pacer.hold(i, slot.requestId);
    return std::nullopt;
  }
  net::ReadResult read = slot.request->readUpTo(std::min(allowed, room));
  if (read.kind == net::ReadResult::Kind::kBytes) p_.pacer.charge(read.bytes.size());
  return read;
}

bool engine::ResponseHandler::writeReceived(const char* buffer, uint32_t n, Segment& segment,
                                            uint64_t* bytesWritten) {
  if (n == 0) return true;
  // Counted whatever the write's outcome: the loop accounts for what it tried.
  *bytesWritten += n;
  // Once the file's length is known nothing is written beyond it, whatever a
  // server sends.  The position still moves on by everything received, so a
  // stream that overran the file is seen as such by the supervision pass.
  const uint64_t length = p_.status.contentLength;
  uint32_t keep = n;
  if (length != 0) {
    keep = segment.pos >= length
               ? 0
               : static_cast<uint32_t>(std::min<uint64_t>(n, length - segment.pos));
  }
  // The sink takes the file's bytes whatever becomes of the file's copy.
  if (!p_.delivery.accept(segment.pos, std::span<const char>(buffer, keep))) {
    p_.status.fail(ZN_ERR_CANCELLED, diag::Msg::kUserStopped);
    return false;
  }
  if (!p_.target.handle() && p_.delivery.active()) {
    segment.pos += n;
    return true;
  }
  // While a running record may lie in the file's tail, the data for the tail
  // waits in memory (resume/checkpoint.h).
  if (keep != 0 && keepsRunningRecord()) {
    keep = p_.target.holdTail(length - resume::kHeldTailBytes, segment.pos, buffer, keep);
  }
  // A write below what the digest may have read starts the digest again.
  if (keep != 0) p_.digest.changing(segment.pos);
  uint32_t done = 0;
  if (p_.target.handle() &&
      (keep == 0 || (p_.target.handle()->WriteFile(buffer, keep, &done) && done == keep))) {
    segment.pos += n;
    return true;
  }
  const uint32_t error =
      p_.target.handle() ? platform::GetLastError() : platform::kErrorInvalidHandle;
  p_.status.fail(static_cast<int32_t>(error), diag::Msg::kWriteFailed, p_.spec.filePath);
  return false;
}

uint32_t engine::ResponseHandler::classifyStatus(uint32_t status) noexcept {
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

bool engine::ResponseHandler::isSlowTimeout(const ConnSlot& slot, uint32_t error) {
  if (error != net::kErrorTimeout) return false;
  if (static_cast<uint32_t>(now().seconds() - slot.startTime) <= 10) return false;
  const uint32_t best = p_.servers[slot.server].maxSpeed();
  if (best <= 256) return false;
  const uint32_t own = slot.avgSpeed;
  return own == 0 || best / own > 20;
}

bool engine::ResponseHandler::askCredentials(uint32_t i) {
  ConnSlot& slot = p_.slots[i];
  const ServerEntry& server = p_.servers[slot.server];
  // A server that has served this job before already has the credentials:
  // send again without asking.
  if (server.responses() > 0) return true;

  // There is no dialog to ask the user with: the question is answered
  // "cancelled" at once.
  const uint32_t result = net::kErrorCancelled;
  p_.servers.recordError(slot.server, result);
  p_.status.fail(static_cast<int32_t>(result), diag::Msg::kPasswordCancelled);
  return false;
}

}  // namespace zebnet
