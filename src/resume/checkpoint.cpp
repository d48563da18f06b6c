// The running record of a multi-connection job with resume on: the cadence,
// the held tail of the file, and the write itself (see checkpoint.h).
#include "resume/checkpoint.h"

#include <algorithm>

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
  return resumeEnabled != 0 && singleStream == 0 && file &&
         static_cast<int64_t>(contentLength.load()) >= resume::kMinRecordFileLength &&
         connCount >= 1 && connCount <= resume::kMaxEntries;
}

void DownloadObject::checkpointTick() {
  const uint32_t now = env.clock->GetTickCount();
  if (checkpointClock.writebackDue(now) && keepsRunningRecord()) {
    checkpointClock.wroteBack(now);
    (void)file->StartWriteback();
  }
  if (!checkpointClock.due(now, sessionBytes)) return;
  if (!keepsRunningRecord() ||
      static_cast<int64_t>(receivedLength.load()) < resume::kMinRecordFileLength) {
    return;
  }
  checkpointClock.attempted(now, sessionBytes);
  (void)writeRunningRecord();
}

bool DownloadObject::writeRunningRecord() {
  using namespace resume;
  const uint32_t n = connCount;
  const uint64_t length = contentLength;
  // A last segment past its end is an overrun the supervision ends the run
  // for; the failed run's record is not written for it either.
  if (segments[n - 1].pos > segments[n - 1].end) return false;

  // The positions first: every byte they count was handed to the file
  // before this point, so the flush below puts all of them on the device.
  Segment claimed[kMaxEntries];
  claimablePositions(segments, n, length, claimed);
  if (!entriesConsistent(claimed, n, length)) return false;
  if (!file->FlushData()) return false;

  // Table and trailer are contiguous at the file's end: one write.
  uint8_t record[kHeldTailBytes];
  const uint32_t tableBytes = n * kEntrySize;
  encodeTable(claimed, n, record);
  encodeTrailer(makeTrailer(record, n, length, tag), record + tableBytes);
  // The data writes position the file themselves on every completion, so
  // moving the position here is harmless.
  return writeAt(*file, length - recordBytes(n), record, tableBytes + kTrailerSize);
}

bool DownloadObject::flushHeldTail(bool report) {
  if (heldTail.empty()) return true;
  bool ok = true;
  if (file) {
    ok = heldTail.forEachRun([this](uint64_t offset, const char* data, uint32_t n) {
      return writeAt(*file, offset, data, n);
    });
  }
  if (!ok && report) {
    lastError = static_cast<int32_t>(platform::GetLastError());
    setMessageBounded(diag::Msg::kWriteFailed, filePath, static_cast<int32_t>(lastError));
  }
  heldTail.clear();
  return ok;
}

}  // namespace zebnet
