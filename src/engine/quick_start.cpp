// The quick start's step on the first stream; see engine/quick_start.h.
#include "engine/quick_start.h"

#include "engine/requests.h"
#include "engine/response_handler.h"
#include "engine/run.h"
#include "engine/tail_sharing.h"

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

// The bound asks the first stream's mirror for a range: once another
// connection's ranged answer from it passed the checks, that is known to
// work.  A server that misplaces every range still sends the whole file to
// the first stream, which must then go on unbounded (or, bounded on the
// first answer's word, start over: rangesBelied).
[[nodiscard]] bool rangesServedBy(const engine::Run& o, uint32_t server) {
  for (uint32_t k = 1; k < kMaxSlots; ++k) {
    const ConnSlot& s = o.slots()[k];
    if (s.request != nullptr && s.server == server && s.rangeAsked() && s.headAccepted()) {
      return true;
    }
  }
  return false;
}

// The first answer itself said the mirror serves ranges: a 200 with the
// length and "Accept-Ranges: bytes".  Not once a ranged answer from it has
// been refused.
[[nodiscard]] bool rangesAnnounced(const engine::Run& o, const ConnSlot& first) {
  const net::ResponseHead* const head = first.request->head();
  if (head == nullptr || head->status != 200 || !head->contentLength) return false;
  const ServerEntry& server = o.servers[first.server];
  return !server.badLength() && !server.noRanges() && announcesByteRanges(*head);
}

}  // namespace

bool rangesBelied(engine::Run& o, uint32_t server) {
  if (o.firstBoundOnWord != static_cast<int32_t>(server)) return false;
  o.firstBoundOnWord = -1;
  return true;
}

bool boundFirstStream(engine::Run& o) {
  // Once a ranged answer from the mirror has passed the checks, a later
  // refusal is its fault alone and counts as any other.
  if (o.firstBoundOnWord >= 0 && rangesServedBy(o, static_cast<uint32_t>(o.firstBoundOnWord))) {
    o.firstBoundOnWord = -1;
  }
  // A sink job plans its front within its window (engine/delivery_plan.h).
  if (o.firstStreamSettled || o.singleStream != 0 || o.targetFile().resumed() != 0 ||
      o.awaitingFirstResponse != 0 || o.openConnections < 2 || o.delivery().active()) {
    return true;
  }
  ConnSlot& first = o.slots()[0];
  // Only the stream of the first answer asks for the whole file.
  if (first.request == nullptr || first.rangeAsked() || first.segment != 0) return true;
  const Segment& segment = o.plan()[0];
  if (segment.pos == 0) return true;  // no data yet
  const bool checked = rangesServedBy(o, first.server);
  if (!checked && !rangesAnnounced(o, first)) return true;
  // Decided once, on the first data: later the stream has come far, and
  // what it would save shrinks while a fresh connection costs the same.
  o.firstStreamSettled = true;
  if (segment.complete() || segment.end - segment.pos > kBoundMaxBytes) return true;
  if (o.requests().requestedEnd(0) == 0) return true;
  // The new request continues the same stream: from the same mirror, with
  // the figures it has gathered, so the rules that judge a connection by its
  // rate (slow links, one far behind) see one stream, not a young one.
  const StreamFigures kept = StreamFigures::of(first);
  const SlotRate rate = o.tailSharing().rate(0);
  o.requests().closeSlot(0);
  if (!checked) o.firstBoundOnWord = static_cast<int32_t>(kept.server);
  if (!o.tailSharing().issueOnMirror(0, 0, static_cast<int32_t>(kept.server)))
    return o.slots().anyBusy();
  if (first.server == kept.server) {
    kept.restore(first);
    if (rate.request == kept.requestId) o.tailSharing().continueRate(0, rate, first.requestId);
  }
  return true;
}

}  // namespace zebnet::engine
