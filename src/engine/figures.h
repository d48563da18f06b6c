// The figures of a job's runs: when the run started and first received
// data, the bytes this run received, how many runs the job started, what the
// job knows of the file's length across a start over, and the finished
// file's MD5 as the host reads it.  The host's queries read them
// (job/queries.cpp), and every run's message ends with their summary.
//
// Threads: the worker writes every figure; host threads read only the MD5
// (takenMd5), which is published through a Relaxed flag.
#pragma once

#include <cstdint>

#include "engine/job_status.h"
#include "engine/mirrors.h"
#include "platform/relaxed.h"

namespace zebnet::engine {

class Figures {
 public:
  // ---- a run's times and bytes ----
  // A run's start at `tenths` (the clock in tenths of a second): no data
  // yet, no bytes, no MD5 taken; one more run of the job.
  void startRun(uint32_t tenths) noexcept;
  // Places the run's start at `tenths` without counting a run (a test's
  // run that started some time ago).
  void setStart(uint32_t tenths) noexcept { startTick_ = firstDataTick_ = tenths; }
  // Whether the run has not yet had its first completion.
  [[nodiscard]] bool awaitingFirstData() const noexcept { return firstDataTick_ == startTick_; }
  // The run's first completion came at `tenths`.
  void noteFirstData(uint32_t tenths) noexcept { firstDataTick_ = tenths; }
  // `n` more bytes received in this run.
  void countBytes(uint64_t n) noexcept { sessionBytes_ += n; }
  [[nodiscard]] uint32_t startTick() const noexcept { return startTick_; }
  [[nodiscard]] uint32_t firstDataTick() const noexcept { return firstDataTick_; }
  [[nodiscard]] uint64_t sessionBytes() const noexcept { return sessionBytes_; }
  // Runs started in this job: a pass whose result started the download over
  // counts none of the bytes the old run's answer brought.
  [[nodiscard]] uint32_t runsStarted() const noexcept { return runsStarted_; }

  // ---- the file's length across a start over ----
  // A new job knows nothing of an earlier one's length.
  void forgetLengths() noexcept {
    lengthFromAnswer_ = 0;
    lengthBeforeRestart_ = 0;
  }
  // A start over from byte 0 while the job knew `known` (0: nothing) as the
  // file's length: that length is the end a restarted stream must reach when
  // its answer announces none.
  void noteLengthBeforeRestart(uint64_t known) noexcept {
    if (known != 0) lengthBeforeRestart_ = known;
  }
  // From a start over on, the next first answer gives the file's length, as
  // a fresh run's does, even where the job began as a resumed one.
  void takeLengthFromAnswer() noexcept { lengthFromAnswer_ = 1; }
  [[nodiscard]] uint32_t lengthFromAnswer() const noexcept { return lengthFromAnswer_; }
  [[nodiscard]] uint64_t lengthBeforeRestart() const noexcept { return lengthBeforeRestart_; }

  // ---- the finished file's MD5 ----
  // The MD5 check has begun: the host reads zeros until setMd5.
  void beginMd5() noexcept;
  void setMd5(const uint8_t (&md5)[16]) noexcept;
  [[nodiscard]] bool md5Equals(const uint8_t (&expected)[16]) const noexcept;
  // The finished file's MD5 into `out` (may be null) once it is taken;
  // nonzero when it is.
  uint32_t takenMd5(uint8_t* out) const noexcept;

  // ---- the summary ----
  // Appends to the status's message the summary of the run that ended
  // `seconds` after its start (at least 1): these figures, the run's shape
  // and the figures of its mirrors.
  void appendRunSummary(JobStatus& status, const Mirrors& servers, uint32_t seconds,
                        bool singleStream, uint32_t connectionsAsked, uint32_t busySlots) const;

 private:
  uint32_t startTick_ = 0;
  uint32_t firstDataTick_ = 0;
  uint64_t sessionBytes_ = 0;
  uint32_t runsStarted_ = 0;
  uint32_t lengthFromAnswer_ = 0;
  uint64_t lengthBeforeRestart_ = 0;
  Relaxed<uint32_t> md5Computed_;
  uint8_t fileMd5_[16] = {};
};

}  // namespace zebnet::engine
