// The running record of a multi-connection job with resume on: the cadence,
// the held tail of the file, and the writer (see checkpoint.h).
#include "resume/checkpoint.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/file.h"
#include "platform/last_error.h"
#include "resume/trailer.h"

namespace zebnet {

namespace resume {

static_assert(kHeldTailBytes == recordBytes(kMaxEntries),
              "the held tail must cover the largest record");

uint32_t HeldTail::hold(uint64_t base, uint64_t offset, const char* data, uint32_t n) noexcept {
  if (offset + n <= base) return n;
  // The file's length does not change while bytes are held (a new length
  // comes only with a restart, which cuts the file first); should it ever,
  // the bytes go to the file as they would without a running record.
  if (!empty() && base != base_) return n;
  base_ = base;
  const uint32_t before = offset < base ? static_cast<uint32_t>(base - offset) : 0;
  for (uint32_t k = before; k < n; ++k) {
    const uint64_t at = offset + k - base;
    if (at >= kHeldTailBytes) break;  // beyond the file's end: never written
    bytes_[at] = data[k];
    present_.set(static_cast<size_t>(at));
  }
  return before;
}

void HeldTail::dropFrom(uint64_t length) noexcept {
  if (empty()) return;
  for (uint32_t i = 0; i < kHeldTailBytes; ++i) {
    if (base_ + i >= length) present_.reset(i);
  }
}

void HeldTail::clear() noexcept { present_.reset(); }

RecordWriter::~RecordWriter() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool RecordWriter::submitRecord(platform::File& file, uint64_t offset, const uint8_t* bytes,
                                uint32_t n) {
  return submit(Job::kRecord, file, offset, bytes, std::min(n, kHeldTailBytes));
}

bool RecordWriter::submitWriteback(platform::File& file) {
  return submit(Job::kWriteback, file, 0, nullptr, 0);
}

bool RecordWriter::submit(Job job, platform::File& file, uint64_t offset, const uint8_t* bytes,
                          uint32_t n) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (busy_) return false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the job is done here, as it would be there,
      // and the caller's last error stays as it was.
      guard.unlock();
      const uint32_t callersError = platform::GetLastError();
      const bool ok = perform(job, file, offset, bytes, n);
      platform::SetLastError(callersError);
      if (job == Job::kRecord) {
        std::lock_guard<std::mutex> relock(mutex_);
        lastRecordOk_ = ok;
      }
      return true;
    }
  }
  busy_ = true;
  job_ = job;
  file_ = &file;
  offset_ = offset;
  n_ = n;
  if (n != 0) std::memcpy(bytes_, bytes, n);
  guard.unlock();
  wake_.notify_one();
  return true;
}

bool RecordWriter::wait() {
  std::unique_lock<std::mutex> guard(mutex_);
  idle_.wait(guard, [this] { return !busy_; });
  return lastRecordOk_;
}

void RecordWriter::run() {
  std::unique_lock<std::mutex> guard(mutex_);
  for (;;) {
    wake_.wait(guard, [this] { return stop_ || job_ != Job::kNone; });
    if (job_ == Job::kNone) return;  // stopped with nothing to do
    const Job job = job_;
    uint8_t bytes[kHeldTailBytes];
    std::memcpy(bytes, bytes_, n_);
    platform::File& file = *file_;
    const uint64_t offset = offset_;
    const uint32_t n = n_;
    guard.unlock();
    const bool ok = perform(job, file, offset, bytes, n);
    guard.lock();
    if (job == Job::kRecord) lastRecordOk_ = ok;
    job_ = Job::kNone;
    busy_ = false;
    idle_.notify_all();
  }
}

bool RecordWriter::perform(Job job, platform::File& file, uint64_t offset, const uint8_t* bytes,
                           uint32_t n) noexcept {
  if (job == Job::kWriteback) return file.StartWriteback();
  return file.FlushData() && file.WriteAt(offset, bytes, n, nullptr);
}

void claimablePositions(const RecordEntry* entries, uint32_t n, uint64_t contentLength,
                        RecordEntry* out) noexcept {
  const uint64_t heldFrom = contentLength > kHeldTailBytes ? contentLength - kHeldTailBytes : 0;
  for (uint32_t i = 0; i < n; ++i) {
    RecordEntry s = entries[i];
    s.owner = -1;
    if (s.pos > s.end) s.pos = s.end;
    if (s.pos > heldFrom) s.pos = std::max(s.start, heldFrom);
    out[i] = s;
  }
}

}  // namespace resume

}  // namespace zebnet
