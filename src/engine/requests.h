// The sending of requests: picks the best usable mirror, opens and sends the
// GET for one segment on one slot over the job's session, and closes a
// slot's request.  It owns the session and counts the requests of the
// object's life (the next one's requestId).
//
// An early mirror's request (engine/early_mirrors.h) goes only to a mirror
// not chosen yet and leaves the segment to its owner.
//
// A local failure while building or sending a request takes the mirror out
// of use at once (it is not counted against the retry limit): such failures
// do not get better by trying again.
//
// Worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/job_spec.h"
#include "engine/job_status.h"
#include "engine/mirrors.h"
#include "engine/ordered_delivery.h"
#include "engine/retry_pause.h"
#include "engine/run_mode.h"
#include "engine/segment_plan.h"
#include "engine/slots.h"
#include "engine/validators.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/relaxed.h"
#include "platform/thread.h"

namespace zebnet::engine {

// The range a request from pos asks for: none from byte 0 (the single-stream
// fallback relies on that); from pos to the end of the file when end is 0 (the
// segment plan, not the server, decides where the segment ends); else up to
// end - 1 (tail sharing), so no bytes beyond it are in flight when the stream
// meets a neighbour that has them already.
[[nodiscard]] std::optional<net::ByteRange> requestedRange(uint64_t pos, uint64_t end) noexcept;

// The host's extra header lines as the job start stored them (count lines,
// each ended by CR LF and a zero) as the request's lines, without CR LF.
[[nodiscard]] std::vector<std::string> headerLines(const char* block, uint32_t count);

// The early asking of mirrors as the sending of requests sees it: it opens
// an early request's connection and hears of every request that went out.
class EarlyRequestPort {
 public:
  // Opens an early request for slot `slot` (its completions go to whichever
  // slot holds it when they come).
  [[nodiscard]] virtual net::OpenResult openEarly(net::Session& session, const net::Target& target,
                                                  const net::RequestSpec& request,
                                                  uint32_t slot) = 0;
  // A request for `segment` went out on slot `slot` (`early`: one opened by
  // openEarly()).
  virtual void earlyRequestSent(uint32_t slot, uint32_t segment, bool early) = 0;

 protected:
  ~EarlyRequestPort() = default;
};

class Requests {
 public:
  // The run's parts the sending of requests reads and writes.
  struct Parts {
    const JobSpec& spec;
    platform::Clock* const& clock;
    JobStatus& status;
    Mirrors& servers;
    Validators& validators;
    SegmentPlan& plan;
    Slots& slots;
    // The job's mutex, under which a slot's event is set.
    const std::unique_ptr<platform::Mutex>& lock;
    RetryPause& retryPause;
    const OrderedDelivery& delivery;
    // The run's mode: a single stream asks to the end of the file; a
    // segment beyond the connections the run uses now does too.
    const RunMode& mode;
    EarlyRequestPort& early;
  };

  explicit Requests(Parts parts) noexcept : p_(parts) {}
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  // ---- the session ----
  void takeSession(std::unique_ptr<net::Session> opened) noexcept { session_ = std::move(opened); }
  void closeSession() noexcept { session_.reset(); }
  [[nodiscard]] net::Session* session() const noexcept { return session_.get(); }

  // ---- issuing ----
  // Asks for `segment` from its position on slot `slot`, from the best
  // usable mirror; false, the slot idle, when no mirror takes the request.
  [[nodiscard]] bool issueRequest(uint32_t slot, uint32_t segment);
  // An early mirror's request (engine/early_mirrors.h): the bytes `segment`
  // is awaited from, asked on the free `slot` of the next mirror not chosen
  // yet, the segment left to its owner.  False, the slot idle, when no such
  // mirror takes the request.
  [[nodiscard]] bool issueEarlyRequest(uint32_t slot, uint32_t segment);
  [[nodiscard]] bool issueOn(uint32_t slot, uint32_t segment, bool early);
  // Closes the slot's request (if any) and frees its segment, unless the
  // plan has handed that segment to another slot.
  void closeSlot(uint32_t slot);

  // ---- settling a stream (engine/segment_plan.h) ----
  // Settles the stream of a slot whose segment is complete (the plan's
  // finishSegment) and carries the decision out: closes the connections it
  // names, moves the slot to a segment it took over, gives back the bytes
  // counted twice (added to `tickBytes`; `freedSlot` set to a slot the plan
  // freed).  Returns 1 when the whole file is present.
  uint32_t settleStream(uint32_t slot, int64_t& tickBytes, int32_t& freedSlot);

  // The end to ask for when a slot requests segment `segment` from its
  // position: with tail sharing (or a sink's chunks), the segment's end
  // unless that is the end of the file (or the length is unknown); 0 (to
  // the end of the file) otherwise.
  [[nodiscard]] uint64_t requestedEnd(uint32_t segment) const noexcept;

  // Requests issued in this object's life: the next one's requestId.
  [[nodiscard]] uint64_t requestsIssued() const noexcept { return requestsIssued_; }

 private:
  [[nodiscard]] uint32_t nowMs() const { return p_.clock->GetTickCount(); }

  Parts p_;
  std::unique_ptr<net::Session> session_;
  uint64_t requestsIssued_ = 0;
};

}  // namespace zebnet::engine
