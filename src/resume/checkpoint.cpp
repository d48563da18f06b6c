// The running record of a multi-connection job with resume on: the cadence,
// the held tail of the file, and the write itself (see checkpoint.h).
#include "resume/checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "job/download_object.h"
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

bool RecordWriter::submitRecord(int fd, uint64_t offset, const uint8_t* bytes, uint32_t n) {
  return submit(Job::kRecord, fd, offset, bytes, std::min(n, kHeldTailBytes));
}

bool RecordWriter::submitWriteback(int fd) { return submit(Job::kWriteback, fd, 0, nullptr, 0); }

bool RecordWriter::submit(Job job, int fd, uint64_t offset, const uint8_t* bytes, uint32_t n) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (busy_) return false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the job is done here, as it would be there.
      guard.unlock();
      const bool ok = perform(job, fd, offset, bytes, n);
      if (job == Job::kRecord) {
        std::lock_guard<std::mutex> relock(mutex_);
        lastRecordOk_ = ok;
      }
      return true;
    }
  }
  busy_ = true;
  job_ = job;
  fd_ = fd;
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
    const int fd = fd_;
    const uint64_t offset = offset_;
    const uint32_t n = n_;
    guard.unlock();
    const bool ok = perform(job, fd, offset, bytes, n);
    guard.lock();
    if (job == Job::kRecord) lastRecordOk_ = ok;
    job_ = Job::kNone;
    busy_ = false;
    idle_.notify_all();
  }
}

bool RecordWriter::perform(Job job, int fd, uint64_t offset, const uint8_t* bytes,
                           uint32_t n) noexcept {
  if (job == Job::kWriteback) {
    while (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  while (fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  uint32_t done = 0;
  while (done < n) {
    const ssize_t put = pwrite(fd, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<uint32_t>(put);
  }
  return true;
}

void claimablePositions(const Segment* segments, uint32_t n, uint64_t contentLength,
                        Segment* out) noexcept {
  const uint64_t heldFrom = contentLength > kHeldTailBytes ? contentLength - kHeldTailBytes : 0;
  for (uint32_t i = 0; i < n; ++i) {
    Segment s = segments[i];
    s.owner = -1;
    if (s.pos > s.end) s.pos = s.end;
    if (s.pos > heldFrom) s.pos = std::max(s.start, heldFrom);
    out[i] = s;
  }
}

}  // namespace resume

namespace {

[[nodiscard]] bool writeAt(platform::File& file, uint64_t offset, const void* data, uint32_t n) {
  uint32_t done = 0;
  return file.SetFilePointerEx(static_cast<int64_t>(offset), platform::kFileBegin, nullptr) &&
         file.WriteFile(data, n, &done) && done == n;
}

}  // namespace

bool DownloadObject::keepsRunningRecord() const {
  // The conditions under which a failed run leaves a record, less the amount
  // received: the tail is held from the first byte on.
  return resumeEnabled != 0 && singleStream == 0 && file && fileMayChange &&
         static_cast<int64_t>(contentLength.load()) >= resume::kMinRecordFileLength &&
         connCount >= 1 && connCount <= resume::kMaxEntries;
}

void DownloadObject::checkpointTick() {
  const uint32_t now = env.clock->GetTickCount();
  const bool recordDue = checkpointClock.due(now, sessionBytes);
  if (!recordDue && !checkpointClock.writebackDue(now)) return;
  if (!keepsRunningRecord()) return;
  if (recordDue && static_cast<int64_t>(receivedLength.load()) >= resume::kMinRecordFileLength) {
    // A writer still busy with the last job: tried again at the next pass.
    if (writeRunningRecord()) checkpointClock.attempted(now, sessionBytes);
  } else if (checkpointClock.writebackDue(now) && recordWriter.submitWriteback(file->fd())) {
    checkpointClock.wroteBack(now);
  }
}

bool DownloadObject::writeRunningRecord() {
  using namespace resume;
  const uint32_t n = connCount;
  const uint64_t length = contentLength;
  // A last segment past its end is an overrun the supervision ends the run
  // for; the failed run's record is not written for it either.
  if (segments[n - 1].pos > segments[n - 1].end) return true;  // nothing to write, not busy

  // The positions first: every byte they count was handed to the file
  // before this point, so the writer's flush puts all of them on the device
  // before it writes the record.
  Segment claimed[kMaxEntries];
  claimablePositions(segments.data(), n, length, claimed);
  if (!entriesConsistent(claimed, n, length)) return true;

  // Table and trailer are contiguous at the file's end: one write.
  uint8_t record[kHeldTailBytes];
  const uint32_t tableBytes = n * kEntrySize;
  encodeTable(claimed, n, record);
  encodeTrailer(makeTrailer(record, n, length, tag), record + tableBytes);
  return recordWriter.submitRecord(file->fd(), length - recordBytes(n), record,
                                   tableBytes + kTrailerSize);
}

bool DownloadObject::flushHeldTail(bool report) {
  (void)recordWriter.wait();  // nothing of the writer's may land after what follows
  if (heldTail.empty()) return true;
  bool ok = true;
  if (file) {
    ok = heldTail.forEachRun([this](uint64_t offset, const char* data, uint32_t n) {
      return writeAt(*file, offset, data, n);
    });
  }
  if (!ok && report) {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kWriteFailed, filePath);
  }
  heldTail.clear();
  return ok;
}

}  // namespace zebnet
