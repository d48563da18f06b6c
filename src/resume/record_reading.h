// The one rule that decides whether a file's last bytes hold a resume record
// a job with a given tag continues, and what that record says.  Pure: it sees
// only the file's size and its tail, so the engine's reading of the record at
// a job's start and a host's question without a job give the same answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resume/trailer.h"

namespace zebnet::resume {

// The most bytes a record takes at the end of a file (ten entries).
inline constexpr uint32_t kMaxRecordBytes = recordBytes(kMaxEntries);

// Why a tail holds no usable record, or that it does.  Every answer but
// kAccepted means a job starts from byte 0.
enum class RecordJudgement : uint8_t {
  kAccepted,
  kTooShort,        // the file is shorter than kMinRecordFileLength, or the
                    // bytes given cannot hold the record they end with
  kNoMagic,         // the last bytes are no trailer: no record at all
  kLengthMismatch,  // the trailer's length is not the file's size
  kBadCount,        // no entry, or more than kMaxEntries
  kBadDigest,       // the table is not the one the trailer's digest was taken of
  kBadTag,          // the stored tag field has no terminator
  kInconsistent,    // the table does not describe a partial file to continue
  kOtherTag,        // an intact record, stored for another tag
};

// What a tail holds.  The decoded fields are set for kAccepted and for
// kOtherTag (an intact record), and are 0 otherwise.
struct RecordReading {
  RecordJudgement judgement = RecordJudgement::kTooShort;
  uint64_t length = 0;  // the file's length as the record states it
  uint32_t count = 0;   // table entries, segment 0 first
  RecordEntry entries[kMaxEntries] = {};
  uint64_t present = 0;  // bytes the table says are present

  [[nodiscard]] bool accepted() const noexcept { return judgement == RecordJudgement::kAccepted; }
  // An intact record, whichever tag it was stored for.
  [[nodiscard]] bool intact() const noexcept {
    return judgement == RecordJudgement::kAccepted || judgement == RecordJudgement::kOtherTag;
  }
};

// Whether a file of `fileSize` bytes is long enough to carry a record at all.
// The size is compared signed, as a job's lengths are: one with the top bit
// set is small.
[[nodiscard]] constexpr bool mayHoldRecord(uint64_t fileSize) noexcept {
  return static_cast<int64_t>(fileSize) >= kMinRecordFileLength;
}

// Judges the record a file of `fileSize` bytes ends with.  `tail` holds the
// file's last `tailSize` bytes (min(fileSize, kMaxRecordBytes) covers every
// record); `tag` is the job's tag as it is stored (GBK, zero-terminated, at
// most kTagField - 1 bytes).
[[nodiscard]] RecordReading readRecord(uint64_t fileSize, const uint8_t* tail, size_t tailSize,
                                       const char* tag) noexcept;

}  // namespace zebnet::resume
