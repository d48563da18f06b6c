// Early mirrors (ZN_FLAG_EARLY_MIRRORS): while the first answer of a run is
// awaited, a mirror that accepts the connection and stays silent would hold
// the job for the whole receive time-out before the next one is asked.  With
// the flag, once kEarlyMirrorMs pass without a response head, the next mirror
// of the server order is asked for the same bytes on a free slot that owns no
// segment, and again after each further kEarlyMirrorMs while a slot is free
// and a mirror not yet chosen is left.
//
// The first head the response checks accept ends the wait: an early request
// that wins becomes slot 0's request for the awaited segment, exactly as if
// slot 0 had received that answer; every other request of the wait is
// closed, and each mirror that had not answered is passed over once and
// counted one failure.  An early request that fails is a failure like any
// other, except that nothing is asked again in its place.
//
// The run calls in at a few points: the sending of requests (a first one goes
// out; an early one is opened), the event loop's wait and its pass (when to
// wake; asking the next mirror), the response handling (a head examined or
// accepted) and the reset of a run.  The rule keeps its own state; the slots,
// mirrors and segments it acts on are the run's, handed over at construction.  Worker thread only,
// except the completions of early requests, which the client's threads hand on to the slot that
// holds the request at the time.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/conn_slot.h"
#include "engine/job_spec.h"
#include "engine/mirrors.h"
#include "engine/run_mode.h"
#include "engine/segment_plan.h"
#include "engine/slots.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/relaxed.h"

namespace zebnet::engine {

class RelayedRequest;
class Requests;

// Silence of the awaited request after which the next mirror is asked.
inline constexpr uint32_t kEarlyMirrorMs = 3000;

class EarlyMirrors {
 public:
  static constexpr uint32_t kSlotCount = 10;  // the run's kMaxSlots

  // The run's parts the rule reads and acts on.
  struct Parts {
    const JobSpec& spec;
    platform::Clock* const& clock;
    Slots& slots;
    SegmentPlan& plan;
    Mirrors& servers;
    Requests& requests;
    // The run's mode: the first answer is awaited; the run goes on as one
    // stream.
    const RunMode& mode;
  };

  explicit EarlyMirrors(Parts parts) noexcept : p_(parts) {}
  EarlyMirrors(const EarlyMirrors&) = delete;
  EarlyMirrors& operator=(const EarlyMirrors&) = delete;

  // A new run: no wait is being watched.
  void reset() noexcept;

  // ---- sending requests (engine/requests.h) ----
  // Opens an early request for slot `slot`: its completions go to whichever
  // slot holds it when they come.
  [[nodiscard]] net::OpenResult open(net::Session& session, const net::Target& target,
                                     const net::RequestSpec& spec, uint32_t slot);
  // A request for `segment` went out on slot `slot` (`early`: one opened by
  // open()).  The first request of a wait on slot 0 starts the clock.
  void requestSent(uint32_t slot, uint32_t segment, bool early);

  // ---- event loop (engine/event_loop.cpp) ----
  // The longest wait from now: `slice`, or less when the next mirror is due
  // sooner.
  [[nodiscard]] uint32_t waitMs(uint32_t slice) const;
  // After the supervision pass, at `now` (ms): asks the next mirror when due.
  void tick(uint32_t now);
  // Which slot a completion on `woke` was served as, and the segment it is
  // for: slot 0 and the awaited segment when an early request has just won.
  void servedAs(int32_t& slot, int32_t& segment) noexcept;

  // ---- response handling (engine/response_handler.cpp) ----
  // Before the head on `slot` is examined: an early slot is given the
  // awaited segment to be checked against (it does not own it).
  void lendSegment(uint32_t slot) const noexcept;
  // The head on `slot` was accepted: ends the wait's early requests, each
  // silent mirror counted a failure against `failureLimit`.  The slot the
  // answer is read on from here (0 for a winning early request).
  [[nodiscard]] uint32_t headAccepted(uint32_t slot, uint32_t failureLimit);

  // Whether slot `slot` holds an early request.
  [[nodiscard]] bool isEarly(uint32_t slot) const noexcept;

 private:
  struct Entry {
    uint64_t requestId = 0;  // the early request on the slot; 0: none
    RelayedRequest* relay = nullptr;
  };

  [[nodiscard]] bool eligible() const noexcept;
  [[nodiscard]] int32_t freeSlot() const noexcept;
  [[nodiscard]] uint32_t nowMs() const { return p_.clock->GetTickCount(); }
  // Closes the early requests but the one on `except`; the servers they
  // were waiting for are added to `silent` (a bit per server).
  void closeEarly(uint32_t except, uint32_t& silent);
  void moveToSlotZero(uint32_t slot);

  Parts p_;
  bool watching_ = false;  // a wait's first request is out
  uint32_t dueMs_ = 0;     // when the next mirror is asked
  int32_t segment_ = -1;   // the awaited segment
  int32_t wonOn_ = -1;     // the early slot whose answer has just moved to slot 0
  Entry entries_[kSlotCount] = {};
};

}  // namespace zebnet::engine
