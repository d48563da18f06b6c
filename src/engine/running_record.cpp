// The running record of a multi-connection job with resume on: when it is
// due, what it may claim, and the held tail written out at the end (the
// cadence, the tail and the writer are resume/checkpoint.h); and for every
// job the early writeback of its data and the sync before its success.
#include <cstdint>

#include "engine/resume_record.h"
#include "engine/run.h"
#include "platform/last_error.h"
#include "resume/checkpoint.h"
#include "resume/trailer.h"

namespace zebnet {

namespace {

[[nodiscard]] bool writeAt(platform::File& file, uint64_t offset, const void* data, uint32_t n) {
  uint32_t done = 0;
  return file.SetFilePointerEx(static_cast<int64_t>(offset), platform::kFileBegin, nullptr) &&
         file.WriteFile(data, n, &done) && done == n;
}

}  // namespace

bool engine::Run::keepsRunningRecord() const {
  // The conditions under which a failed run leaves a record, less the amount
  // received: the tail is held from the first byte on.
  return fileMayBeKept != 0 && singleStream == 0 && file && fileMayChange &&
         static_cast<int64_t>(status.contentLength.load()) >= resume::kMinRecordFileLength &&
         openConnections >= 1 && openConnections <= resume::kMaxEntries;
}

void engine::Run::checkpointTick() {
  const uint32_t now = env.clock->GetTickCount();
  const bool recordDue = checkpointClock.due(now, sessionBytes);
  if (!recordDue && !checkpointClock.writebackDue(now)) return;
  if (recordDue && keepsRunningRecord() &&
      static_cast<int64_t>(status.receivedLength.load()) >= resume::kMinRecordFileLength) {
    // A writer still busy with the last job: tried again at the next pass.
    if (writeRunningRecord()) checkpointClock.attempted(now, sessionBytes);
  } else if (checkpointClock.writebackDue(now) && file && recordWriter.submitWriteback(*file)) {
    // Every job's data, record or not: the sync before success then waits
    // for about a second of data, not for the whole file.
    checkpointClock.wroteBack(now);
  }
}

bool engine::Run::writeRunningRecord() {
  using namespace resume;
  const uint32_t n = openConnections;
  const uint64_t length = status.contentLength;
  // A last segment past its end is an overrun the supervision ends the run
  // for; the failed run's record is not written for it either.
  if (plan_[n - 1].pos > plan_[n - 1].end) return true;  // nothing to write, not busy

  // The positions first: every byte they count was handed to the file
  // before this point, so the writer's flush puts all of them on the device
  // before it writes the record.
  RecordEntry entries[kMaxEntries];
  engine::toRecordEntries(plan_.data(), n, entries);
  RecordEntry claimed[kMaxEntries];
  claimablePositions(entries, n, length, claimed);
  if (!entriesConsistent(claimed, n, length)) return true;

  // Table and trailer are contiguous at the file's end: one write.
  uint8_t record[kHeldTailBytes];
  const uint32_t tableBytes = n * kEntrySize;
  encodeTable(claimed, n, record);
  encodeTrailer(makeTrailer(record, n, length, spec().tag), record + tableBytes);
  return recordWriter.submitRecord(*file, length - recordBytes(n), record,
                                   tableBytes + kTrailerSize);
}

bool engine::Run::flushHeldTail(bool report) {
  (void)recordWriter.wait();  // nothing of the writer's may land after what follows
  if (heldTail.empty()) return true;
  bool ok = true;
  if (file) {
    ok = heldTail.forEachRun([this](uint64_t offset, const char* data, uint32_t n) {
      return writeAt(*file, offset, data, n);
    });
  }
  if (!ok && report) {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kWriteFailed,
                spec().filePath);
  }
  heldTail.clear();
  return ok;
}

bool engine::Run::syncFileData() {
  // A success is reported only for data on the device: a power cut after
  // the host was told would otherwise leave a full-length file with holes
  // and nothing to show it.  A device that cannot flush fails the job as a
  // failed write does.
  if (!file || file->FlushData()) return true;
  status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kWriteFailed,
              spec().filePath);
  return false;
}

}  // namespace zebnet
