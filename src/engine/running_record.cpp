// The running record of a multi-connection job with resume on: when it is
// due, what it may claim, and the held tail written out at the end (the
// cadence, the tail and the writer are resume/checkpoint.h); and for every
// job the early writeback of its data and the sync before its success; the
// file's kept version beside it.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/resume_record.h"
#include "engine/target_file.h"
#include "platform/file_attributes.h"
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

bool engine::TargetFile::keepsRunningRecord(uint32_t connections, bool singleStream) const {
  // The conditions under which a failed run leaves a record, less the amount
  // received: the tail is held from the first byte on.
  return mayBeKept_ != 0 && !singleStream && file_ && mayChange_ &&
         static_cast<int64_t>(status_.contentLength.load()) >= resume::kMinRecordFileLength &&
         connections >= 1 && connections <= resume::kMaxEntries;
}

void engine::TargetFile::startRun(uint32_t nowMs, uint64_t sessionBytes) noexcept {
  trailerWritten_ = 0;
  checkpointClock_.reset(nowMs, sessionBytes);
  heldTail_.clear();
}

void engine::TargetFile::checkpointTick(uint32_t now, uint64_t sessionBytes, uint32_t connections,
                                        bool singleStream) {
  const bool recordDue = checkpointClock_.due(now, sessionBytes);
  if (!recordDue && !checkpointClock_.writebackDue(now)) return;
  if (recordDue && keepsRunningRecord(connections, singleStream) &&
      static_cast<int64_t>(status_.receivedLength.load()) >= resume::kMinRecordFileLength) {
    // A writer still busy with the last job: tried again at the next pass.
    if (writeRunningRecord(connections)) checkpointClock_.attempted(now, sessionBytes);
  } else if (checkpointClock_.writebackDue(now) && file_ && recordWriter_.submitWriteback(*file_)) {
    // Every job's data, record or not: the sync before success then waits
    // for about a second of data, not for the whole file.
    checkpointClock_.wroteBack(now);
  }
}

bool engine::TargetFile::writeRunningRecord(uint32_t connections) {
  using namespace resume;
  const uint32_t n = connections;
  const uint64_t length = status_.contentLength;
  // A last segment past its end is an overrun the supervision ends the run
  // for; the failed run's record is not written for it either.
  if (segments_[n - 1].pos > segments_[n - 1].end) return true;  // nothing to write, not busy

  // The positions first: every byte they count was handed to the file
  // before this point, so the writer's flush puts all of them on the device
  // before it writes the record.
  RecordEntry entries[kMaxEntries];
  engine::toRecordEntries(segments_.data(), n, entries);
  RecordEntry claimed[kMaxEntries];
  claimablePositions(entries, n, length, claimed);
  if (!entriesConsistent(claimed, n, length)) return true;

  // Table and trailer are contiguous at the file's end: one write.
  uint8_t record[kHeldTailBytes];
  const uint32_t tableBytes = n * kEntrySize;
  encodeTable(claimed, n, record);
  encodeTrailer(makeTrailer(record, n, length, spec_.tag), record + tableBytes);
  return recordWriter_.submitRecord(*file_, length - recordBytes(n), record,
                                    tableBytes + kTrailerSize);
}

bool engine::TargetFile::flushHeldTail(bool report) {
  (void)recordWriter_.wait();  // nothing of the writer's may land after what follows
  if (heldTail_.empty()) return true;
  bool ok = true;
  if (file_) {
    ok = heldTail_.forEachRun([this](uint64_t offset, const char* data, uint32_t n) {
      return writeAt(*file_, offset, data, n);
    });
  }
  if (!ok && report) {
    status_.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kWriteFailed,
                 spec_.filePath);
  }
  heldTail_.clear();
  return ok;
}

bool engine::TargetFile::syncFileData() {
  // A success is reported only for data on the device: a power cut after
  // the host was told would otherwise leave a full-length file with holes
  // and nothing to show it.  A device that cannot flush fails the job as a
  // failed write does.
  if (!file_ || file_->FlushData()) return true;
  status_.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kWriteFailed,
               spec_.filePath);
  return false;
}

void engine::TargetFile::takeKeptVersion() {
  if (!validators_.enabled() || !file_) return;
  const std::optional<std::string> text =
      platform::GetFileAttribute(file_->fd(), Validators::kAttribute);
  std::string key;
  Validator kept;
  bool shared = false;
  if (text && decodeKept(*text, key, kept, shared)) {
    validators_.resumeFrom(std::move(key), std::move(kept), shared);
  }
}

void engine::TargetFile::keepFileVersion() {
  if (!file_) return;
  switch (platform::SetFileAttribute(file_->fd(), Validators::kAttribute, validators_.kept())) {
    case platform::AttributeResult::kDone:
      return;
    case platform::AttributeResult::kUnsupported:
      validators_.turnOff();
      return;
    case platform::AttributeResult::kFailed:
      // An older version's value must not outlive the bytes it named.
      platform::RemoveFileAttribute(file_->fd(), Validators::kAttribute);
      return;
  }
}

void engine::TargetFile::dropKeptVersion() {
  if (spec_.flags.validators && file_)
    platform::RemoveFileAttribute(file_->fd(), Validators::kAttribute);
}

}  // namespace zebnet
