// The bounds on work that brings nothing new: the bytes a job fetches again
// below where earlier answers had reached (RedeliveryBound), and the failure
// that kept cutting those answers off (RecurringFailure), which names the
// job's end when a bound or a mirror's retry budget is spent.
#pragma once

#include <cstdint>

#include "engine/job_status.h"

namespace zebnet::engine {

class SegmentPlan;

// A job may fetch again, below where earlier answers had reached, at most
// kRedeliveryFactor times the file's length (at least kRedeliveryFloor
// bytes); past that its servers are only sending the same bytes once more,
// and it ends as one that received more data than the file can hold.  The
// loop tests this after each completion, before it acts on the result
// (RedeliveryBound::within).
inline constexpr uint64_t kRedeliveryFactor = 2;
inline constexpr uint64_t kRedeliveryFloor = 16u << 20;

// The bound for a file of `length` bytes (0: not known), whose furthest
// position reached so far is `furthest`.
[[nodiscard]] constexpr uint64_t redeliveryBound(uint64_t length, uint64_t furthest) noexcept {
  const uint64_t base = length != 0 ? length : furthest;
  return kRedeliveryFactor * (base > kRedeliveryFloor ? base : kRedeliveryFloor);
}

// The failure last counted against a mirror's retry budget: when the job
// ends because that budget or a bound is spent, this is what kept
// recurring, and it names the job's end.
class RecurringFailure {
 public:
  explicit RecurringFailure(JobStatus& status) noexcept : status_(status) {}

  // Every counted failure has just been written to the status: keeps it.
  void note() { failure_ = status_.current(); }
  void clear() noexcept { failure_ = {}; }
  // Ends the job's status with the kept failure, unless the status already
  // holds a failure; false when there is none to name.
  bool nameEnd();

  [[nodiscard]] const JobStatus::Failure& failure() const noexcept { return failure_; }

 private:
  JobStatus& status_;
  JobStatus::Failure failure_;  // code 0: none yet
};

// Bytes written below the segments' reach in this job, bounded so a server
// that keeps cutting its answers cannot keep the job pulling the same data
// for ever.  Counted in every run of the job: restarts from byte 0 each
// fetch again what earlier runs had, which is where such a job spends its
// data.
class RedeliveryBound {
 public:
  RedeliveryBound(JobStatus& status, RecurringFailure& recurring) noexcept
      : status_(status), recurring_(recurring) {}

  // A new job: nothing fetched again yet.
  void clear() noexcept { redelivered_ = 0; }
  // The range [from, to) was written to a segment whose answers had reached
  // `reach` before: what lies below it is fetched again.
  void noteWritten(uint64_t from, uint64_t to, uint64_t reach) noexcept;
  [[nodiscard]] uint64_t redelivered() const noexcept { return redelivered_; }

  // False when the job's servers have delivered again, below where earlier
  // answers had reached, more than the job may fetch twice; the run must
  // then end (the status is set: the recurring failure, else too much data
  // naming `server`).
  [[nodiscard]] bool within(const SegmentPlan& plan, uint32_t server);

  // Places the count, as a job that has fetched that much again would have
  // left it (tests).
  void setRedelivered(uint64_t bytes) noexcept { redelivered_ = bytes; }

 private:
  JobStatus& status_;
  RecurringFailure& recurring_;
  uint64_t redelivered_ = 0;
};

}  // namespace zebnet::engine
