// The job's target file and what the run keeps on it: the handle, whether
// the job may change an existing file yet (and the cut that waits until it
// may), the resume record written at a failed run's end and read at the next
// start, the running record with the held tail, the early writeback and the
// sync before success, and the file's kept version.  The record's layout is
// resume/trailer.h, the running record's cadence and writer resume/checkpoint.h.
//
// Its rules are defined in engine/resume_record.cpp (the record, the cut)
// and engine/running_record.cpp (the running record, the tail, the data).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/job_spec.h"
#include "engine/job_status.h"
#include "engine/ordered_delivery.h"
#include "engine/run_mode.h"
#include "engine/running_digest.h"
#include "engine/segment_plan.h"
#include "engine/validators.h"
#include "platform/event.h"
#include "platform/file.h"
#include "resume/checkpoint.h"

namespace zebnet::engine {

class TargetFile {
 public:
  // The parts a cut and a record touch; all of them outlive this part's use
  // (they are the run's, as this part is).
  TargetFile(const JobSpec& spec, JobStatus& status, SegmentPlan& segments, RunningDigest& digest,
             OrderedDelivery& delivery, Validators& validators) noexcept
      : spec_(spec),
        status_(status),
        segments_(segments),
        digest_(digest),
        delivery_(delivery),
        validators_(validators) {}
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // ---- the handle ----
  // Takes the file a job's start opened (none for a job whose bytes go to a
  // sink).  An existing file stays exactly as the job found it until a
  // server has answered (allowFileChanges); a cut asked for before is
  // forgotten.
  void open(std::unique_ptr<platform::File> file, bool existed, platform::FileObserver* observer);
  // Takes a handle and nothing else: whether the file may change stays as it
  // is (a test's file, a reader of a record).
  void adopt(std::unique_ptr<platform::File> file) noexcept { file_ = std::move(file); }
  // Waits for the writer (nothing of it may outlive the handle), then closes.
  void close();
  [[nodiscard]] bool isOpen() const noexcept { return file_ != nullptr; }
  // The open handle, or null.
  [[nodiscard]] platform::File* handle() const noexcept { return file_.get(); }

  // ---- what the run may do with it ----
  // Whether this run may still keep its file as a resumable one (a resume
  // record, a running record): the host's resumeAsked at the start, cleared
  // when the file can no longer be trusted or is whole.
  [[nodiscard]] uint32_t mayBeKept() const noexcept { return mayBeKept_; }
  void setMayBeKept(bool keep) noexcept { mayBeKept_ = keep ? 1 : 0; }
  void forgoKeeping() noexcept { mayBeKept_ = 0; }
  // Whether the job may cut, rewrite or delete its target.  False for an
  // existing file opened for resume until a server's answer has been
  // accepted (allowFileChanges): a job that fails before that (a mistyped
  // mirror, a refusing server, a stop) leaves the file exactly as it found
  // it.  A cut asked for meanwhile waits (cutPending).
  [[nodiscard]] bool mayChange() const noexcept { return mayChange_; }
  [[nodiscard]] bool cutPending() const noexcept { return cutPending_; }
  // A server's answer has been accepted and its data is about to be written:
  // from here on the job may change its file, and a cut held back until now
  // is made first.  False (the status set) when that cut fails;
  // the file is then still as the job found it.
  [[nodiscard]] bool allowFileChanges();

  // ---- the resume record (engine/resume_record.cpp) ----
  // The run began from a record (readResumeRecord); cleared by a start over
  // from byte 0 of a multi-connection run.
  [[nodiscard]] uint32_t resumed() const noexcept { return resumed_; }
  void setResumed(uint32_t resumed) noexcept { resumed_ = resumed; }
  // Whether the last end of a run (writeResumeRecord) left a record.
  [[nodiscard]] uint32_t trailerWritten() const noexcept { return trailerWritten_; }
  // At a run's end: the record of the `connections` segments, or the cut
  // that drops the file's data when no record the next run accepts can be
  // written.  1 when a record was written (trailerWritten).
  uint32_t writeResumeRecord(uint32_t connections, bool singleStream);
  // At a job's start: the record of the file, its segments into the plan
  // and their count into the mode's open connections, the lengths into the status (under
  // `lock`, when there is one).  `resumedOut` (and resumed()) 1 when a record
  // was taken; the result 0 only for a failure the status names.
  uint32_t readResumeRecord(uint32_t& resumedOut, RunMode& mode, platform::Mutex* lock);
  // Cuts the file at `length` (or, while it may not change, holds the cut
  // back); what other parts keep beyond it is dropped.  0 with the status
  // set when the cut fails.
  uint32_t truncateFile(uint64_t length);

  // ---- the running record and the data (engine/running_record.cpp) ----
  // A run's start: no record yet, nothing held, the cadence from `nowMs`.
  void startRun(uint32_t nowMs, uint64_t sessionBytes) noexcept;
  // Starts the record's cadence again from `nowMs` and `sessionBytes`.
  void restartCheckpoints(uint32_t nowMs, uint64_t sessionBytes) noexcept {
    checkpointClock_.reset(nowMs, sessionBytes);
  }
  // After every pass of the event loop: writes the running record when one
  // is due, else starts the file's writeback once a second (every job).
  void checkpointTick(uint32_t nowMs, uint64_t sessionBytes, uint32_t connections,
                      bool singleStream);
  // Whether the run keeps a running record, and so holds the file's tail.
  [[nodiscard]] bool keepsRunningRecord(uint32_t connections, bool singleStream) const;
  // Takes the positions and hands the record to the writer (which flushes
  // the data first); false only when the writer is still busy.
  bool writeRunningRecord(uint32_t connections);
  // Holds the part of a write that falls in the file's last bytes (those a
  // record overwrites) instead of writing it; how many leading bytes go to
  // the file now.
  [[nodiscard]] uint32_t holdTail(uint64_t tailStart, uint64_t offset, const char* data,
                                  uint32_t n) noexcept {
    return heldTail_.hold(tailStart, offset, data, n);
  }
  [[nodiscard]] bool tailHeld() const noexcept { return !heldTail_.empty(); }
  // The first byte the held tail may cover (meaningful while tailHeld()).
  [[nodiscard]] uint64_t heldTailBase() const noexcept { return heldTail_.base(); }
  // Writes the held tail to the file and forgets it.  A failure sets
  // the status only when `report`.
  [[nodiscard]] bool flushHeldTail(bool report);
  // Waits until the writer has nothing pending; false when its last job
  // failed.
  bool waitForWriter() { return recordWriter_.wait(); }
  // Puts the file's data on the device (fdatasync) after its last write;
  // false with the write failure set when the device refuses.
  [[nodiscard]] bool syncFileData();

  // ---- the file's version (engine/running_record.cpp) ----
  // Keeps the file's version beside it; turns the validators off where the
  // file system keeps nothing beside a file.
  void keepFileVersion();
  // A resumed file's kept version, when the validators are on.
  void takeKeptVersion();
  // A whole file has no version to resume any more.
  void dropKeptVersion();

 private:
  // The record, or the cut when none can be written (writeResumeRecord).
  uint32_t recordOrCut(uint32_t connections, bool singleStream);

  const JobSpec& spec_;
  JobStatus& status_;
  SegmentPlan& segments_;
  RunningDigest& digest_;
  OrderedDelivery& delivery_;
  Validators& validators_;

  std::unique_ptr<platform::File> file_;  // null = closed
  uint32_t mayBeKept_ = 0;
  uint32_t trailerWritten_ = 0;
  uint32_t resumed_ = 0;
  bool mayChange_ = true;
  bool cutPending_ = false;
  uint64_t pendingCut_ = 0;
  resume::CheckpointClock checkpointClock_;
  resume::HeldTail heldTail_;
  // After `file_`: destroyed first, so its thread never outlives the handle.
  // (The run's digest, which reads the file too, is a later member of the
  // run than this part, and so is destroyed before it.)
  resume::RecordWriter recordWriter_;
};

}  // namespace zebnet::engine
