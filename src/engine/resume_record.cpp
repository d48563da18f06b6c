// The resume record on the target file: written at the end of a failed run,
// read at the start of the next one, and the cut that drops it.  The byte
// layout is resume/trailer.h and the rule that accepts a record
// resume/record_reading.h; the segments go through them as plain entries.
#include "engine/resume_record.h"

#include <algorithm>
#include <cerrno>

#include "engine/run.h"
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

uint32_t engine::Run::writeResumeRecord() {
  using namespace resume;
  // No server has answered yet: the file, and any record it holds, stays
  // exactly as the job found it.
  if (!fileMayChange) return 0;
  const uint32_t n = openConnections;
  // Only a multi-segment run of a file large enough, with data worth keeping
  // and a last segment that has not run past its end, leaves a record.  The
  // lengths are compared signed, so a value with the top bit set is small.
  if (fileMayBeKept == 0 || singleStream == 1 ||
      static_cast<int64_t>(status.contentLength.load()) < kMinRecordFileLength ||
      static_cast<int64_t>(status.receivedLength.load()) < kMinRecordFileLength || !file ||
      n == 0 || n > kMaxEntries || plan_[n - 1].pos > plan_[n - 1].end) {
    (void)truncateFile(0);
    return 0;
  }
  const uint64_t length = status.contentLength;
  for (uint32_t i = 0; i < n; ++i) {
    plan_[i].owner = -1;
    if (plan_[i].pos > plan_[i].end) plan_[i].pos = plan_[i].end;
  }
  // The table and the trailer overwrite the file's last bytes; the last
  // segment is made to lack them so the next run fetches them again.
  Segment& last = plan_[n - 1];
  const uint64_t size = recordBytes(n);
  if (last.end - last.pos < size) last.pos = last.end - size;
  // Keep a file only with a record the next run will accept; anything else
  // (a last segment shorter than the record, a table that does not cover
  // the file) would be cut at the next start anyway, so cut it now.
  RecordEntry entries[kMaxEntries];
  engine::toRecordEntries(plan_.data(), n, entries);
  if (!entriesConsistent(entries, n, length)) {
    (void)truncateFile(0);
    return 0;
  }

  uint8_t table[kMaxEntries * kEntrySize];
  encodeTable(entries, n, table);
  uint8_t raw[kTrailerSize];
  encodeTrailer(makeTrailer(table, n, length, spec().tag), raw);

  // Written at the full length, the trailer also gives a shorter file its
  // final size.
  if (!file->SetFilePointerEx(static_cast<int64_t>(length - kTrailerSize), platform::kFileBegin,
                              nullptr) ||
      !writeExactly(*file, raw, kTrailerSize) ||
      !file->SetFilePointerEx(static_cast<int64_t>(length - size), platform::kFileBegin, nullptr) ||
      !writeExactly(*file, table, n * kEntrySize)) {
    (void)truncateFile(0);
    return 0;
  }
  return 1;
}

uint32_t engine::Run::readResumeRecord(uint32_t& resumedOut) {
  using namespace resume;
  resumedOut = 0;
  // No usable record: the job starts from byte 0 on an empty file (an
  // existing one is emptied only once a server has answered).
  const auto reject = [this]() -> uint32_t { return truncateFile(0); };
  const auto seekFailed = [this]() -> uint32_t {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kSeekEndFailed,
                spec().filePath);
    return 0;
  };
  const auto readFailed = [this]() -> uint32_t {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kReadFileFailed,
                spec().filePath);
    return 0;
  };

  if (fileMayBeKept == 0) return reject();
  if (!file) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return seekFailed();
  }
  uint64_t size = 0;
  if (!file->SetFilePointerEx(0, platform::kFileEnd, &size)) return seekFailed();
  if (!mayHoldRecord(size)) return reject();

  // Every record fits in the file's last kMaxRecordBytes; whether those
  // bytes hold one for this job is resume/'s rule alone.
  uint8_t tail[kMaxRecordBytes];
  if (!file->SetFilePointerEx(-int64_t{kMaxRecordBytes}, platform::kFileEnd, nullptr)) {
    return seekFailed();
  }
  if (!readExactly(*file, tail, kMaxRecordBytes)) return readFailed();
  const RecordReading record = readRecord(size, tail, kMaxRecordBytes, spec().tag);
  if (!record.accepted()) return reject();

  const uint32_t n = record.count;
  for (uint32_t i = 0; i < n; ++i) {
    plan_[i] = engine::fromRecordEntry(record.entries[i]);
    plan_[i].owner = -1;
  }
  openConnections = n;
  const uint64_t present = record.present;
  // Host threads read the three lengths under the lock.
  const auto restoreLengths = [&] {
    status.contentLength = record.length;
    status.receivedLength = present;
    status.resumedLength = present;
  };
  if (lock) {
    platform::MutexLock guard(*lock);
    restoreLengths();
  } else {
    restoreLengths();
  }
  resumedOut = 1;
  return 1;
}

uint32_t engine::Run::truncateFile(uint64_t length) {
  (void)recordWriter.wait();   // a running record must not land after the cut
  digest_.changing(length);    // a cut below what may be hashed starts it again
  heldTail.dropFrom(length);   // what was held beyond the cut is fetched again
  delivery_.dropFrom(length);  // so is what waits for the sink there
  if (!file) return 1;
  if (!fileMayChange) {
    // Made once a server has answered, before its first byte is written; a
    // job that ends before that leaves the file as it was.
    pendingCut = cutPending ? std::min(pendingCut, length) : length;
    cutPending = true;
    return 1;
  }
  if (!file->SetFilePointerEx(static_cast<int64_t>(length), platform::kFileBegin, nullptr)) {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kSeekEndFailed,
                spec().filePath);
    return 0;
  }
  if (!file->SetEndOfFile()) {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kTruncateFailed,
                spec().filePath);
    return 0;
  }
  return 1;
}

bool engine::Run::allowFileChanges() {
  if (fileMayChange) return true;
  fileMayChange = true;
  if (!cutPending) return true;
  cutPending = false;
  if (truncateFile(pendingCut) != 0) return true;
  // The cut did not happen, so the file is still the one the job found:
  // nothing else may touch it either.
  fileMayChange = false;
  return false;
}

}  // namespace zebnet
