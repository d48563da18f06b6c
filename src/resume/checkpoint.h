// The running record: while a multi-connection job with resume on runs, the
// worker rewrites the resume record at the file's tail every 10 s of
// transfer, so a process that is killed (or a machine that loses power)
// leaves a file the next job continues from instead of starting over.
//
// Two rules keep such a record truthful at every moment:
//
//  - It never claims a byte that is not on disk: the positions are taken
//    first, the file's data is flushed to the device (fdatasync), and only
//    then the record holding those positions is written.  The flush and the
//    write run on a thread of their own (RecordWriter), so the transfer goes
//    on meanwhile.
//  - Data never overwrites it: while a record may be on disk, response data
//    for the file's last kHeldTailBytes (the largest record) is kept in
//    memory and written only when the whole file is present (or, before the
//    record of a failed run is written, where that record then lands on top
//    of it anyway).  A record therefore stays valid however close the last
//    segment is to its end, and the bytes it lies on are counted as missing.
//
// The record's bytes are exactly those of the record a failed run leaves
// (resume/trailer.h); only the moment of writing differs.
#pragma once

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "resume/trailer.h"

namespace zebnet::platform {
class File;
}  // namespace zebnet::platform

namespace zebnet::resume {

inline constexpr uint32_t kCheckpointPeriodMs = 10000;
// Between records the file's new data is handed to the device this often,
// so the flush before a record waits for about a second of data, not ten.
inline constexpr uint32_t kWritebackPeriodMs = 1000;
// The file's tail kept in memory: room for the record of the most segments
// (10 table entries of 28 bytes and the 288-byte trailer).
inline constexpr uint32_t kHeldTailBytes = 10 * 28 + 288;

// The cadence of one run: a record is due once kCheckpointPeriodMs have
// passed since the run began or since the last attempt, and data arrived
// in between (a stalled run has nothing new to record).
class CheckpointClock {
 public:
  void reset(uint32_t nowMs, uint64_t transferred) noexcept {
    lastMs_ = nowMs;
    lastBytes_ = transferred;
    writebackMs_ = nowMs;
  }
  // The tick count wraps every 49.7 days; the difference does not mind.
  [[nodiscard]] bool due(uint32_t nowMs, uint64_t transferred) const noexcept {
    return nowMs - lastMs_ >= kCheckpointPeriodMs && transferred != lastBytes_;
  }
  // An attempt counts whether or not it succeeded, so a failing device is
  // not asked to flush on every wake-up.
  void attempted(uint32_t nowMs, uint64_t transferred) noexcept { reset(nowMs, transferred); }
  // The early writeback: due once a second, whether data came or not (a
  // call with nothing dirty costs next to nothing).
  [[nodiscard]] bool writebackDue(uint32_t nowMs) const noexcept {
    return nowMs - writebackMs_ >= kWritebackPeriodMs;
  }
  void wroteBack(uint32_t nowMs) noexcept { writebackMs_ = nowMs; }

 private:
  uint32_t lastMs_ = 0;
  uint32_t writebackMs_ = 0;
  uint64_t lastBytes_ = 0;
};

// Response data of the file's last kHeldTailBytes, kept until it may be
// written.  Offsets are file offsets; `base` is the first held offset
// (content length - kHeldTailBytes).
class HeldTail {
 public:
  // Keeps the part of [offset, offset + n) at or beyond `base`; returns how
  // many leading bytes lie before it (those go to the file as usual).
  [[nodiscard]] uint32_t hold(uint64_t base, uint64_t offset, const char* data,
                              uint32_t n) noexcept;
  // Forgets what lies at or beyond `length` (the file was cut there).
  void dropFrom(uint64_t length) noexcept;
  void clear() noexcept;
  [[nodiscard]] bool empty() const noexcept { return present_.none(); }
  [[nodiscard]] uint64_t base() const noexcept { return base_; }
  // Runs of held bytes in offset order: calls put(offset, data, n) for each;
  // stops at the first false.
  template <typename Put>
  [[nodiscard]] bool forEachRun(Put&& put) const {
    uint32_t i = 0;
    while (i < kHeldTailBytes) {
      if (!present_[i]) {
        ++i;
        continue;
      }
      uint32_t j = i;
      while (j < kHeldTailBytes && present_[j]) ++j;
      if (!put(base_ + i, bytes_ + i, j - i)) return false;
      i = j;
    }
    return true;
  }

 private:
  uint64_t base_ = 0;
  char bytes_[kHeldTailBytes] = {};
  std::bitset<kHeldTailBytes> present_;
};

// Runs the flushes off the worker thread, so a download never waits for the
// device: a record job flushes the file's data (FlushData) and then writes
// the record bytes at their offset (WriteAt, which leaves the position of the
// data writes alone); a writeback job starts writing dirty data out
// (StartWriteback).  One job at a time: a submission while one is pending
// or running is refused and the caller tries again later.  The data writes
// never touch the record's bytes (the held tail), so a record written here
// never lands on data, and data never on it.  Whoever cuts, closes or
// finishes the file waits first, so the file outlives every job on it.
class RecordWriter {
 public:
  RecordWriter() = default;
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // False when a job is still pending or running.
  [[nodiscard]] bool submitRecord(platform::File& file, uint64_t offset, const uint8_t* bytes,
                                  uint32_t n);
  [[nodiscard]] bool submitWriteback(platform::File& file);
  // Waits until no job is pending or running; true when the last record job
  // (if any) flushed and wrote everything.
  bool wait();

 private:
  enum class Job { kNone, kRecord, kWriteback };
  [[nodiscard]] bool submit(Job job, platform::File& file, uint64_t offset, const uint8_t* bytes,
                            uint32_t n);
  void run();
  // Does the job; true when it succeeded.
  [[nodiscard]] bool perform(Job job, platform::File& file, uint64_t offset, const uint8_t* bytes,
                             uint32_t n) noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;  // a job or the stop for the thread
  std::condition_variable idle_;  // the job is done, for wait()
  std::thread thread_;
  bool stop_ = false;
  bool busy_ = false;  // a job is pending or running
  Job job_ = Job::kNone;
  platform::File* file_ = nullptr;
  uint64_t offset_ = 0;
  uint8_t bytes_[kHeldTailBytes] = {};
  uint32_t n_ = 0;
  bool lastRecordOk_ = true;
};

// The positions a running record may claim: each entry's pos, capped at its
// end and at the held tail's first byte (what lies beyond is in memory, not
// on disk), owners -1.  Writes n entries to `out`.
void claimablePositions(const RecordEntry* entries, uint32_t n, uint64_t contentLength,
                        RecordEntry* out) noexcept;

}  // namespace zebnet::resume
