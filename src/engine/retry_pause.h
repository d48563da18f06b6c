// The pause a connection keeps before it asks a mirror again that has just
// failed it without moving the file on.  A single stream sleeps through
// such a pause before it starts over (engine/event_loop.cpp); with several
// connections the others go on meanwhile, so the connection's request is
// only deferred: the event loop shortens its wait to the moment the first
// deferred request falls due and issues it then.  Without the pause a mirror
// that refuses every ranged request while one connection streams would be
// asked again at once, hundreds of times a second.
#pragma once

#include <cstdint>

#include "engine/conn_slot.h"
#include "engine/job_spec.h"
#include "engine/mirrors.h"
#include "engine/now.h"
#include "engine/run_mode.h"
#include "engine/segment_plan.h"
#include "engine/slots.h"
#include "platform/clock.h"
#include "platform/relaxed.h"

namespace zebnet::engine {

class RecurringFailure;
class Requests;

// How long after a failed request went out its connection may ask the same
// mirror again (ms); a request that took longer to fail (a time-out) has
// waited enough already.
inline constexpr uint32_t kRetryPauseMs = 5000;

class RetryPause {
 public:
  static constexpr uint32_t kSlots = 10;

  // The run's parts the pause's rules read and act on.
  struct Parts {
    const JobSpec& spec;
    platform::Clock* const& clock;
    const Slots& slots;
    const SegmentPlan& plan;
    // The segments the run uses now.
    const RunMode& mode;
    Mirrors& servers;
    Requests& requests;
    RecurringFailure& recurring;
  };

  explicit RetryPause(Parts parts) noexcept : p_(parts) {}
  RetryPause(const RetryPause&) = delete;
  RetryPause& operator=(const RetryPause&) = delete;

  // After a failure of slot `slot` on its segment `segment`: asks again now,
  // or, when the mirror the choice would fall on is the one that has just
  // failed without moving the file on (`servedProgress` false), once its
  // pause is over.  False when the job must end (the recurring failure
  // named).
  [[nodiscard]] bool askAgain(uint32_t slot, uint32_t segment, bool servedProgress);
  // Issues the deferred requests whose pause is over; false when the job
  // must end (none could be issued and nothing else is running).
  [[nodiscard]] bool issueDueRequests(Now now);

  // Slot `slot` asks for `segment` again at `dueMs` (the wrapping tick count).
  void defer(uint32_t slot, uint32_t segment, uint32_t dueMs) noexcept;
  // The slot got a request some other way, or the run starts over.
  void cancel(uint32_t slot) noexcept;
  void clear() noexcept;
  [[nodiscard]] bool pending() const noexcept;
  // Whether `slot` waits for its turn.
  [[nodiscard]] bool deferred(uint32_t slot) const noexcept;
  // Milliseconds from `nowMs` until the first deferred request falls due, at
  // most `cap`.
  [[nodiscard]] uint32_t waitMs(uint32_t nowMs, uint32_t cap) const noexcept;
  // The first slot whose request is due at `nowMs`, forgotten here, with its
  // segment in *segment; -1 when none is.
  [[nodiscard]] int32_t takeDue(uint32_t nowMs, uint32_t* segment) noexcept;

 private:
  // Whether the run still has a request out or one waiting for its pause.
  [[nodiscard]] bool workLeft() const noexcept { return p_.slots.anyBusy() || pending(); }

  Parts p_;
  struct Entry {
    bool waiting = false;
    uint32_t segment = 0;
    uint32_t dueMs = 0;
  };
  Entry entries_[kSlots];
};

}  // namespace zebnet::engine
