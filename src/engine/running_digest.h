// The digests of a download taken while its file arrives, so that when the
// last byte is written only the remainder is left to read and hash.
//
// The worker says how far the file is settled (the frontier: no open request
// can still write below it, digestFrontier) and a thread of the job reads the
// settled bytes back through the job's own file at explicit offsets and
// hashes them.  Whatever changes below what may already have been hashed (a
// write, a cut, a frontier that moves back) starts the digests again from
// byte 0.  At the end the thread hashes the rest up to the file's end, so the
// result is the digest of the file as it lies on disk, exactly what a fresh
// read of the finished file gives.
//
// Threads: the worker calls every member; the digest thread keeps the
// digests and its read position to itself and shares only the fields under
// mutex_ with the worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/segment_plan.h"
#include "platform/thread.h"
#include "resume/digest.h"

namespace zebnet {

namespace platform {
class File;
}  // namespace platform

namespace engine {

class OrderedDelivery;

// What the frontier is taken from, at one moment of the worker.
struct FrontierFacts {
  uint64_t length = 0;  // the file's length; 0 while unknown (nothing is settled)
  const Segment* segments = nullptr;
  uint32_t segmentCount = 0;
  // Where each request still open writes next.
  uint64_t busyPositions[kMaxSegments] = {};
  uint32_t busyCount = 0;
  // Whether the file's last bytes are held in memory (and may hold the
  // running record on disk until they are written), and where they begin.
  bool tailHeld = false;
  uint64_t tailStart = 0;
};

// The first byte that may still change: the least of the end of the
// contiguous complete prefix (the first incomplete segment's position),
// every open request's write position and the held tail's first byte, never
// beyond the file's length.  A stream that runs past its segment's end
// rewrites its neighbour's bytes, so the prefix alone does not settle them.
[[nodiscard]] uint64_t digestFrontier(const FrontierFacts& facts) noexcept;

class RunningDigest {
 public:
  RunningDigest() = default;
  ~RunningDigest();
  RunningDigest(const RunningDigest&) = delete;
  RunningDigest& operator=(const RunningDigest&) = delete;

  // The digests to take of `file`: MD5 when `md5`, and the named kind when
  // given.  Starts the thread (without one, finish() reads the whole file).
  void begin(const platform::File& file, bool md5, std::optional<DigestKind> kind);
  [[nodiscard]] bool begun() const noexcept { return file_ != nullptr; }

  // Bytes below `frontier` will not change any more; a frontier below the
  // last one starts the digests again.
  void advance(uint64_t frontier);
  // Bytes from `offset` on are about to be written or cut away.
  void changing(uint64_t offset) {
    if (offset < published_) restart();
  }
  // Drops everything hashed so far: the digests start again from byte 0.
  void restart();
  // How far the thread has hashed (for the tests that wait for it).
  [[nodiscard]] uint64_t hashed();
  // Bytes per second the thread hashes while it has work (its waits for the
  // frontier left out): what the ordering of the work under tail sharing
  // weighs the download's own speed against.  0 until a few MiB are hashed.
  [[nodiscard]] uint64_t hashRate();
  // Sets the measured rate (for the tests of that ordering).
  void setHashRate(uint64_t bytesPerSecond);

  struct Result {
    bool md5Ok = false;  // false: the file could not be read (or no MD5 asked)
    uint8_t md5[16] = {};
    bool digestOk = false;  // false: unreadable file or a failed digest
    uint8_t digest[kMaxDigestLength] = {};
  };
  // Hashes the rest of the file up to its end and gives the digests.
  [[nodiscard]] Result finish();
  // Stops the thread and forgets the file.
  void end();

  // ---- the run's use ----
  // Begins on `file` (see begin()) unless the thread has begun or there is
  // no file.
  void beginOn(const platform::File* file, bool md5, std::optional<DigestKind> kind);
  // The digests of the finished file, taken once until the next newRun():
  // for a job that hands its bytes to a sink those of `delivery`, else the
  // file's (finish(), begun on `file` first where it was not; nothing is
  // read without a file).
  [[nodiscard]] const Result& finished(OrderedDelivery& delivery, const platform::File* file,
                                       bool md5, std::optional<DigestKind> kind);
  // A new run: whatever was hashed or taken belongs to a plan that is gone.
  void newRun() {
    restart();
    taken_.reset();
  }

 private:
  // The digest thread's state: its digests and how far they have read.
  struct Work {
    std::optional<Digest> md5;
    std::optional<Digest> other;
    uint64_t hashed = 0;
    bool readFailed = false;
    std::unique_ptr<uint8_t[]> buffer;
  };

  void threadMain();
  // Reads and hashes [work.hashed, to), or to the file's end when `toEnd`;
  // false on a read failure or a short file (then starts over at finish).
  bool hashUpTo(Work& work, uint64_t to, bool toEnd);
  void resetWork(Work& work) const;
  Result conclude(Work& work);

  const platform::File* file_ = nullptr;
  std::optional<DigestKind> kind_;
  bool md5_ = false;
  // The worker's own copy of the last frontier handed over.
  uint64_t published_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  // Under mutex_:
  uint64_t frontier_ = 0;
  uint64_t generation_ = 0;  // counts the restarts
  uint64_t hashed_ = 0;      // the thread's progress in the current generation
  uint64_t rateBytes_ = 0;   // bytes hashed while the file arrived, every generation
  uint64_t rateNanos_ = 0;   // and the time that took
  bool finishing_ = false;
  bool done_ = false;
  bool stopping_ = false;
  Result result_;

  std::unique_ptr<platform::Thread> thread_;
  // What finished() took (the worker's own).
  std::optional<Result> taken_;
};

}  // namespace engine
}  // namespace zebnet
