// The resume record on the target file: written at the end of a failed run,
// read at the start of the next one, and the cut that drops it.  The byte
// layout is resume/trailer.h and the rule that accepts a record
// resume/record_reading.h; the segments go through them as plain entries.
#include "engine/resume_record.h"

#include <algorithm>
#include <cerrno>

#include "engine/target_file.h"
#include "platform/last_error.h"
#include "resume/record_reading.h"
#include "resume/trailer.h"

namespace zebnet {

namespace {

// A read that the system reports as done but that delivered fewer bytes than
// asked for: the file ended early.  Reported as an I/O error so the job never
// ends with a failure whose code is 0.
constexpr uint32_t kShortReadError = EIO;

[[nodiscard]] bool readExactly(platform::File& file, void* buffer, uint32_t n) {
  uint32_t done = 0;
  if (!file.ReadFile(buffer, n, &done)) return false;
  if (done == n) return true;
  platform::SetLastError(kShortReadError);
  return false;
}

[[nodiscard]] bool writeExactly(platform::File& file, const void* buffer, uint32_t n) {
  uint32_t done = 0;
  return file.WriteFile(buffer, n, &done) && done == n;
}

}  // namespace

uint32_t engine::TargetFile::writeResumeRecord(uint32_t connections, bool singleStream) {
  trailerWritten_ = recordOrCut(connections, singleStream);
  return trailerWritten_;
}

uint32_t engine::TargetFile::recordOrCut(uint32_t connections, bool singleStream) {
  using namespace resume;
  // No server has answered yet: the file, and any record it holds, stays
  // exactly as the job found it.
  if (!mayChange_) return 0;
  const uint32_t n = connections;
  // Only a multi-segment run of a file large enough, with data worth keeping
  // and a last segment that has not run past its end, leaves a record.  The
  // lengths are compared signed, so a value with the top bit set is small.
  if (mayBeKept_ == 0 || singleStream ||
      static_cast<int64_t>(status_.contentLength.load()) < kMinRecordFileLength ||
      static_cast<int64_t>(status_.receivedLength.load()) < kMinRecordFileLength || !file_ ||
      n == 0 || n > kMaxEntries || segments_[n - 1].pos > segments_[n - 1].end) {
    (void)truncateFile(0);
    return 0;
  }
  const uint64_t length = status_.contentLength;
  for (uint32_t i = 0; i < n; ++i) {
    segments_[i].owner = -1;
    if (segments_[i].pos > segments_[i].end) segments_[i].pos = segments_[i].end;
  }
  // The table and the trailer overwrite the file's last bytes; the last
  // segment is made to lack them so the next run fetches them again.
  Segment& last = segments_[n - 1];
  const uint64_t size = recordBytes(n);
  if (last.end - last.pos < size) last.pos = last.end - size;
  // Keep a file only with a record the next run will accept; anything else
  // (a last segment shorter than the record, a table that does not cover
  // the file) would be cut at the next start anyway, so cut it now.
  RecordEntry entries[kMaxEntries];
  engine::toRecordEntries(segments_.data(), n, entries);
  if (!entriesConsistent(entries, n, length)) {
    (void)truncateFile(0);
    return 0;
  }

  uint8_t table[kMaxEntries * kEntrySize];
  encodeTable(entries, n, table);
  uint8_t raw[kTrailerSize];
  encodeTrailer(makeTrailer(table, n, length, spec_.tag), raw);

  // Written at the full length, the trailer also gives a shorter file its
  // final size.
  if (!file_->SetFilePointerEx(static_cast<int64_t>(length - kTrailerSize), platform::kFileBegin,
                               nullptr) ||
      !writeExactly(*file_, raw, kTrailerSize) ||
      !file_->SetFilePointerEx(static_cast<int64_t>(length - size), platform::kFileBegin,
                               nullptr) ||
      !writeExactly(*file_, table, n * kEntrySize)) {
    (void)truncateFile(0);
    return 0;
  }
  return 1;
}

uint32_t engine::TargetFile::readResumeRecord(uint32_t& resumedOut, RunMode& mode,
                                              platform::Mutex* lock) {
  using namespace resume;
  resumedOut = 0;
  resumed_ = 0;
  // No usable record: the job starts from byte 0 on an empty file (an
  // existing one is emptied only once a server has answered).
  const auto reject = [this]() -> uint32_t { return truncateFile(0); };
  const auto seekFailed = [this]() -> uint32_t {
    status_.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kSeekEndFailed,
                 spec_.filePath);
    return 0;
  };
  const auto readFailed = [this]() -> uint32_t {
    status_.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kReadFileFailed,
                 spec_.filePath);
    return 0;
  };

  if (mayBeKept_ == 0) return reject();
  if (!file_) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return seekFailed();
  }
  uint64_t size = 0;
  if (!file_->SetFilePointerEx(0, platform::kFileEnd, &size)) return seekFailed();
  if (!mayHoldRecord(size)) return reject();

  // Every record fits in the file's last kMaxRecordBytes; whether those
  // bytes hold one for this job is resume/'s rule alone.
  uint8_t tail[kMaxRecordBytes];
  if (!file_->SetFilePointerEx(-int64_t{kMaxRecordBytes}, platform::kFileEnd, nullptr)) {
    return seekFailed();
  }
  if (!readExactly(*file_, tail, kMaxRecordBytes)) return readFailed();
  const RecordReading record = readRecord(size, tail, kMaxRecordBytes, spec_.tag);
  if (!record.accepted()) return reject();

  const uint32_t n = record.count;
  for (uint32_t i = 0; i < n; ++i) {
    segments_[i] = engine::fromRecordEntry(record.entries[i]);
    segments_[i].owner = -1;
  }
  mode.setOpenConnections(n);
  const uint64_t present = record.present;
  // Host threads read the three lengths under the lock.
  const auto restoreLengths = [&] {
    status_.contentLength = record.length;
    status_.receivedLength = present;
    status_.resumedLength = present;
  };
  if (lock) {
    platform::MutexLock guard(*lock);
    restoreLengths();
  } else {
    restoreLengths();
  }
  resumedOut = 1;
  resumed_ = 1;
  return 1;
}

uint32_t engine::TargetFile::truncateFile(uint64_t length) {
  (void)recordWriter_.wait();  // a running record must not land after the cut
  digest_.changing(length);    // a cut below what may be hashed starts it again
  heldTail_.dropFrom(length);  // what was held beyond the cut is fetched again
  delivery_.dropFrom(length);  // so is what waits for the sink there
  if (!file_) return 1;
  if (!mayChange_) {
    // Made once a server has answered, before its first byte is written; a
    // job that ends before that leaves the file as it was.
    pendingCut_ = cutPending_ ? std::min(pendingCut_, length) : length;
    cutPending_ = true;
    return 1;
  }
  if (!file_->SetFilePointerEx(static_cast<int64_t>(length), platform::kFileBegin, nullptr)) {
    status_.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kSeekEndFailed,
                 spec_.filePath);
    return 0;
  }
  if (!file_->SetEndOfFile()) {
    status_.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kTruncateFailed,
                 spec_.filePath);
    return 0;
  }
  return 1;
}

bool engine::TargetFile::allowFileChanges() {
  if (mayChange_) return true;
  mayChange_ = true;
  if (!cutPending_) return true;
  cutPending_ = false;
  if (truncateFile(pendingCut_) != 0) return true;
  // The cut did not happen, so the file is still the one the job found:
  // nothing else may touch it either.
  mayChange_ = false;
  return false;
}

void engine::TargetFile::open(std::unique_ptr<platform::File> file, bool existed,
                              platform::FileObserver* observer) {
  cutPending_ = false;
  pendingCut_ = 0;
  file_ = std::move(file);
  if (file_) file_->watchWith(observer);
  // Nothing on disk to keep, cut or delete without a file_; what was there
  // before stays untouched until a server has answered.
  mayChange_ = !file_ || !existed;
}

void engine::TargetFile::close() {
  (void)recordWriter_.wait();  // nothing of the writer's may outlive the handle
  file_.reset();
}

}  // namespace zebnet
