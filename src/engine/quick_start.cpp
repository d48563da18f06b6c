// The quick start's step on the first stream; see engine/quick_start.h.
#include "engine/quick_start.h"

#include "engine/mirrors.h"
#include "engine/ordered_delivery.h"
#include "engine/requests.h"
#include "engine/response_handler.h"
#include "engine/run_mode.h"
#include "engine/segment_plan.h"
#include "engine/slots.h"
#include "engine/tail_sharing.h"
#include "engine/target_file.h"

namespace zebnet::engine {

namespace {

// What a slot has measured on its stream.
struct StreamFigures {
  uint64_t requestId;
  uint32_t server;
  uint32_t startTime;
  uint32_t windowStart;
  uint32_t curSpeed;
  uint32_t avgSpeed;
  uint32_t windowSpeed;
  uint64_t bytes;
  uint64_t windowBytes;

  static StreamFigures of(const ConnSlot& s) {
    return StreamFigures{s.requestId, s.server,      s.startTime, s.windowStart, s.curSpeed,
                         s.avgSpeed,  s.windowSpeed, s.bytes,     s.windowBytes};
  }
  void restore(ConnSlot& s) const {
    s.startTime = startTime;
    s.windowStart = windowStart;
    s.curSpeed = curSpeed;
    s.avgSpeed = avgSpeed;
    s.windowSpeed = windowSpeed;
    s.bytes = bytes;
    s.windowBytes = windowBytes;
  }
};

}  // namespace

// The bound asks the first stream's mirror for a range: once another
// connection's ranged answer from it passed the checks, that is known to
// work.  A server that misplaces every range still sends the whole file to
// the first stream, which must then go on unbounded (or, bounded on the
// first answer's word, start over: rangesBelied).
bool QuickStart::rangesServedBy(uint32_t server) const {
  for (uint32_t k = 1; k < kMaxSlots; ++k) {
    const ConnSlot& s = p_.slots[k];
    if (s.request != nullptr && s.server == server && s.rangeAsked() && s.headAccepted()) {
      return true;
    }
  }
  return false;
}

// The first answer itself said the mirror serves ranges: a 200 with the
// length and "Accept-Ranges: bytes".  Not once a ranged answer from it has
// been refused.
bool QuickStart::rangesAnnounced(const ConnSlot& first) const {
  const net::ResponseHead* const head = first.request->head();
  if (head == nullptr || head->status != 200 || !head->contentLength) return false;
  const ServerEntry& server = p_.servers[first.server];
  return !server.badLength() && !server.noRanges() && announcesByteRanges(*head);
}

bool rangesBelied(const RunMode& mode, uint32_t server) noexcept {
  return mode.singleStream() == 0 && mode.firstBoundOnWord() == static_cast<int32_t>(server);
}

bool QuickStart::boundFirstStream() {
  // Once a ranged answer from the mirror has passed the checks, a later
  // refusal is its fault alone and counts as any other.
  const int32_t onWord = p_.mode.firstBoundOnWord();
  if (onWord >= 0 && rangesServedBy(static_cast<uint32_t>(onWord))) p_.mode.setFirstBoundOnWord(-1);
  // A sink job plans its front within its window (engine/delivery_plan.h).
  if (p_.mode.firstStreamSettled() || p_.mode.singleStream() != 0 || p_.target.resumed() != 0 ||
      p_.mode.awaitingFirstResponse() != 0 || p_.mode.openConnections() < 2 ||
      p_.delivery.active()) {
    return true;
  }
  ConnSlot& first = p_.slots[0];
  // Only the stream of the first answer asks for the whole file.
  if (first.request == nullptr || first.rangeAsked() || first.segment != 0) return true;
  const Segment& segment = p_.plan[0];
  if (segment.pos == 0) return true;  // no data yet
  const bool checked = rangesServedBy(first.server);
  if (!checked && !rangesAnnounced(first)) return true;
  // Decided once, on the first data: later the stream has come far, and
  // what it would save shrinks while a fresh connection costs the same.
  p_.mode.setFirstStreamSettled(true);
  if (segment.complete() || segment.end - segment.pos > kBoundMaxBytes) return true;
  if (p_.requests.requestedEnd(0) == 0) return true;
  // The new request continues the same stream: from the same mirror, with
  // the figures it has gathered, so the rules that judge a connection by its
  // rate (slow links, one far behind) see one stream, not a young one.
  const StreamFigures kept = StreamFigures::of(first);
  const SlotRate rate = p_.tailSharing.rate(0);
  p_.requests.closeSlot(0);
  if (!checked) p_.mode.setFirstBoundOnWord(static_cast<int32_t>(kept.server));
  if (!p_.tailSharing.issueOnMirror(0, 0, static_cast<int32_t>(kept.server)))
    return p_.slots.anyBusy();
  if (first.server == kept.server) {
    kept.restore(first);
    if (rate.request == kept.requestId) p_.tailSharing.continueRate(0, rate, first.requestId);
  }
  return true;
}

}  // namespace zebnet::engine
