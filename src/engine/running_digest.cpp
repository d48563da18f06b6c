// The digests taken while the file arrives (engine/running_digest.h): the
// frontier, the digest thread, and the digests of the finished file, taken
// once per run.
#include "engine/running_digest.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/ordered_delivery.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "resume/checkpoint.h"

namespace zebnet {

namespace engine {

namespace {
// One read of the digest thread: large enough that the reads cost little
// beside the hashing, small enough that memory stays flat and a restart is
// seen soon.
constexpr uint32_t kChunk = 256 * 1024;
// The hash rate is known once this much has been hashed.
constexpr uint64_t kRateAfterBytes = 4 * 1024 * 1024;
// The worker wakes the thread only once the frontier has moved this far:
// what is left below it at the end is hashed with the remainder.
constexpr uint64_t kWakeStep = 1024 * 1024;
}  // namespace

uint64_t digestFrontier(const FrontierFacts& facts) noexcept {
  if (facts.length == 0) return 0;
  uint64_t frontier = facts.length;
  for (uint32_t k = 0; k < facts.segmentCount; ++k) {
    if (!facts.segments[k].complete()) {
      frontier = std::min(frontier, facts.segments[k].pos);
      break;
    }
  }
  for (uint32_t i = 0; i < facts.busyCount; ++i) {
    frontier = std::min(frontier, facts.busyPositions[i]);
  }
  if (facts.tailHeld) frontier = std::min(frontier, facts.tailStart);
  return frontier;
}

RunningDigest::~RunningDigest() { end(); }

void RunningDigest::begin(const platform::File& file, bool md5, std::optional<DigestKind> kind) {
  end();
  file_ = &file;
  md5_ = md5;
  kind_ = kind;
  // Without a thread the digests are taken at the end, as one read.
  thread_ = platform::Thread::create([this] { threadMain(); });
}

void RunningDigest::advance(uint64_t frontier) {
  if (!thread_) return;
  if (frontier < published_) restart();
  if (frontier < published_ + kWakeStep) return;
  published_ = frontier;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    frontier_ = frontier;
  }
  wake_.notify_one();
}

void RunningDigest::restart() {
  published_ = 0;
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++generation_;
    frontier_ = 0;
    hashed_ = 0;
    finishing_ = false;
    done_ = false;
  }
  wake_.notify_one();
}

uint64_t RunningDigest::hashed() {
  std::lock_guard<std::mutex> guard(mutex_);
  return hashed_;
}

uint64_t RunningDigest::hashRate() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (rateBytes_ < kRateAfterBytes || rateNanos_ == 0) return 0;
  // In double: the product would wrap for a file of some tens of GiB.
  return static_cast<uint64_t>(static_cast<double>(rateBytes_) * 1e9 /
                               static_cast<double>(rateNanos_));
}

void RunningDigest::setHashRate(uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> guard(mutex_);
  rateBytes_ = bytesPerSecond;
  rateNanos_ = bytesPerSecond != 0 ? 1000000000 : 0;
}

RunningDigest::Result RunningDigest::finish() {
  if (!thread_) {
    Work work;
    resetWork(work);
    return conclude(work);
  }
  Result result;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finishing_ = true;
    wake_.notify_one();
    wake_.wait(lock, [this] { return done_; });
    result = result_;
  }
  // What the thread has read is used up: any later digest starts afresh.
  restart();
  return result;
}

void RunningDigest::end() {
  if (thread_) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.reset();  // joins
  }
  std::lock_guard<std::mutex> guard(mutex_);
  stopping_ = finishing_ = done_ = false;
  frontier_ = 0;
  hashed_ = 0;
  published_ = 0;
  file_ = nullptr;
}

void RunningDigest::resetWork(Work& work) const {
  if (md5_) work.md5.emplace(DigestKind::kMd5);
  if (kind_) work.other.emplace(*kind_);
  work.hashed = 0;
  work.readFailed = false;
  if (!work.buffer) work.buffer = std::make_unique<uint8_t[]>(kChunk);
}

bool RunningDigest::hashUpTo(Work& work, uint64_t to, bool toEnd) {
  while (toEnd || work.hashed < to) {
    const auto want =
        toEnd ? kChunk : static_cast<uint32_t>(std::min<uint64_t>(kChunk, to - work.hashed));
    uint32_t n = 0;
    if (!file_->ReadAt(work.hashed, work.buffer.get(), want, &n)) return false;
    if (work.md5) work.md5->update(work.buffer.get(), n);
    if (work.other) work.other->update(work.buffer.get(), n);
    work.hashed += n;
    // ReadAt fills the buffer unless the file ends first: the end of the
    // digest at the finish, a file shorter than settled before it.
    if (n < want) return toEnd;
  }
  return true;
}

RunningDigest::Result RunningDigest::conclude(Work& work) {
  // A read that failed while the file arrived proves nothing about the
  // finished file: it is read again from byte 0, as at the end it always was.
  if (work.readFailed) resetWork(work);
  Result result;
  if (!hashUpTo(work, 0, true)) return result;
  uint8_t digest[kMaxDigestLength];
  if (work.md5 && work.md5->final(digest)) {
    result.md5Ok = true;
    std::memcpy(result.md5, digest, sizeof result.md5);
  }
  if (work.other && work.other->final(digest)) {
    result.digestOk = true;
    std::memcpy(result.digest, digest, sizeof result.digest);
  }
  return result;
}

void RunningDigest::threadMain() {
  Work work;
  resetWork(work);
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t generation = generation_;
  for (;;) {
    wake_.wait(lock, [&] {
      return stopping_ || generation_ != generation || (finishing_ && !done_) ||
             (!work.readFailed && frontier_ > work.hashed);
    });
    if (stopping_) return;
    if (generation_ != generation) {
      generation = generation_;
      resetWork(work);
      continue;
    }
    if (finishing_ && !done_) {
      // The worker waits for the result: nothing below changes meanwhile.
      lock.unlock();
      Result result = conclude(work);
      lock.lock();
      result_ = result;
      done_ = true;
      wake_.notify_all();
      continue;
    }
    const uint64_t to = std::min(frontier_, work.hashed + kChunk);
    lock.unlock();
    const uint64_t from = work.hashed;
    const auto started = std::chrono::steady_clock::now();
    const bool ok = hashUpTo(work, to, false);
    const auto took = std::chrono::steady_clock::now() - started;
    lock.lock();
    rateBytes_ += work.hashed - from;
    rateNanos_ +=
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    // Whatever a restart meanwhile made of this read, the next wait sees it.
    if (generation_ == generation) {
      hashed_ = work.hashed;
      if (!ok) work.readFailed = true;
    }
  }
}

void RunningDigest::beginOn(const platform::File* file, bool md5, std::optional<DigestKind> kind) {
  if (begun() || file == nullptr) return;
  begin(*file, md5, kind);
}

const RunningDigest::Result& RunningDigest::finished(OrderedDelivery& delivery,
                                                     const platform::File* file, bool md5,
                                                     std::optional<DigestKind> kind) {
  if (!taken_ && delivery.active()) taken_ = delivery.finishDigests();
  if (!taken_) {
    beginOn(file, md5, kind);
    taken_ = begun() ? finish() : Result{};
  }
  return *taken_;
}

}  // namespace engine
}  // namespace zebnet
