// The supervision pass that the worker runs after every wake-up
// (Supervision::superviseTick, engine/supervision.cpp) and the smoothing
// behind HttpGetCurrentSpeed (Supervision::smoothSpeed).
//
// One pass, with one reading of the clock:
//   - ends a run that has had no data for too long, that has received more
//     data than the file can hold, or whose overall rate stays too low;
//   - keeps the figures the queries report: per connection, per server, the
//     ten-second rate (engine/speed_history.h) and the run average;
//   - notices that the whole file is present;
//   - lets the segment plan settle a stream that ran past its segment
//     (engine/segment_plan.h);
//   - replaces connections far slower than the best one, or slow outright,
//     and gives a connection freed by the plan a segment nobody works on;
//     under a rate limit a connection at half its share of the limit or
//     more is never replaced, and the run's floor is tooSlowBelow().
//
// A connection is only judged once its request is old enough or has brought
// enough data for its average to mean something.
#pragma once

#include <cstdint>
#include <span>

#include "engine/conn_slot.h"
#include "engine/job_spec.h"
#include "engine/job_status.h"
#include "engine/mirrors.h"
#include "engine/now.h"
#include "engine/ordered_delivery.h"
#include "engine/run_mode.h"
#include "engine/segment_plan.h"
#include "engine/slots.h"
#include "engine/speed_history.h"
#include "engine/tail_sharing.h"
#include "platform/relaxed.h"

namespace zebnet::engine {

class Requests;

// What the supervision pass asks of the run it supervises beyond its parts:
// the run's own steps that a pass may take.
class SupervisedRun {
 public:
  // A sink job's free slot works within the window (engine/delivery_plan.h).
  // False: the run must end.
  [[nodiscard]] virtual bool employWithinWindow(uint32_t freedSlot) = 0;
  // The partial file can no longer be trusted for a later resume.
  virtual void distrustFile() noexcept = 0;
  // Whether the run still has a request out or one waiting for its pause.
  [[nodiscard]] virtual bool workLeft() const noexcept = 0;
  // The run's mode and pace as tail sharing's rules look at them.
  [[nodiscard]] virtual TailMode tailMode() const noexcept = 0;
  [[nodiscard]] virtual DigestPace digestPace() = 0;

 protected:
  ~SupervisedRun() = default;
};

// No data for longer than this ends the run (seconds; counted from the
// first data of the run).
inline constexpr uint32_t kStallSeconds = 300;

// A request is judged once older than this (seconds) ...
inline constexpr uint32_t kJudgeAfterSeconds = 60;
// ... or once it has brought more than this many bytes.
inline constexpr uint64_t kJudgeAfterBytes = 1048576;

// The run's overall rate is checked once the run is older than this
// (seconds) or has more than kRateCheckBytes present.
inline constexpr uint32_t kRateCheckSeconds = 120;
inline constexpr uint64_t kRateCheckBytes = 1048576;

// Below this rate (bytes per second) a run is given up and a judged
// connection is replaced whatever the others do.
inline constexpr uint32_t kMinimumRate = 256;

// The run average below which a run is given up, under a rate limit of
// `rateLimit` bytes per second (0: none): kMinimumRate, or a quarter of a
// smaller limit, so a job the host slowed down on purpose is not taken for
// a failing one (below 4 bytes/s the rule never applies).
[[nodiscard]] constexpr uint64_t tooSlowBelow(uint64_t rateLimit) noexcept {
  if (rateLimit == 0) return kMinimumRate;
  return rateLimit / 4 < kMinimumRate ? rateLimit / 4 : kMinimumRate;
}

// A judged connection this many times slower than the best one is replaced,
// unless it runs at least kFastEnoughRate bytes per second.
inline constexpr uint32_t kSlowRatio = 9;
inline constexpr uint32_t kFastEnoughRate = 16384;

// The per-connection window rate is taken over windows longer than this.
inline constexpr uint32_t kWindowSeconds = 10;

// The supervision of one run: the pass over the run's slots, servers and
// figures, and the times it counts from.  Those times and the ten-second
// history are its own; the parts the rules act on (closing slots, asking
// again, ending the run) are handed over at construction.
class Supervision {
 public:
  static constexpr uint32_t kSlotCount = 10;  // the run's kMaxSlots

  // The run's parts the pass reads and acts on.
  struct Parts {
    const JobSpec& spec;
    JobStatus& status;
    Slots& slots;
    SegmentPlan& plan;
    Mirrors& servers;
    // The segments the run uses now; whether it goes on as one stream.
    const RunMode& mode;
    const OrderedDelivery& delivery;
    Requests& requests;
    TailSharing& tailSharing;
    SupervisedRun& run;
  };

  explicit Supervision(Parts parts) noexcept : p_(parts) {}
  Supervision(const Supervision&) = delete;
  Supervision& operator=(const Supervision&) = delete;

  // The moments the rules count from, in seconds of the tick count.
  struct Times {
    uint32_t start = 0;     // the run's start
    uint32_t sample = 0;    // the last update of the speed history
    uint32_t lastData = 0;  // the last pass that brought data; 0: none yet
  };

  // A run starts at `seconds`: an empty history, sampled from the start,
  // and no data yet (so the stall rule waits for the first).
  void startRun(uint32_t seconds) noexcept;

  // One supervision pass at the moment `now` (read once by the caller,
  // after the wait and the completion's handling).  False: the run must end
  // (its status is set).
  [[nodiscard]] bool superviseTick(Now now, int32_t slot, int64_t& tickBytes, uint32_t& doneFlag);

  // Moves the reported speed of `status` towards its current one; the
  // figure to report.  Called from the host's query, so it reads nothing of
  // the supervision's own state.
  static uint32_t smoothSpeed(JobStatus& status) noexcept;

  [[nodiscard]] const Times& times() const noexcept { return times_; }
  [[nodiscard]] std::span<const uint32_t, kHistorySeconds> speedHistory() const noexcept {
    return speedHistory_;
  }

  // Places the supervision at chosen moments, as a run that has gone on for
  // a while would have left it (tests and benchmarks).
  void setTimes(const Times& times) noexcept { times_ = times; }
  void setSpeedHistory(std::span<const uint32_t, kHistorySeconds> history) noexcept;

 private:
  Parts p_;
  Times times_;
  uint32_t speedHistory_[kHistorySeconds] = {};
};

}  // namespace zebnet::engine
