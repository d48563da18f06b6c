// The acceptance rule of the resume record, over a file's size and tail.
#include "resume/record_reading.h"

#include <cstring>

#include "resume/md5.h"

namespace zebnet::resume {

namespace {

[[nodiscard]] bool tagTerminated(const char stored[kTagField]) noexcept {
  return std::memchr(stored, '\0', kTagField) != nullptr;
}

[[nodiscard]] RecordReading judged(RecordJudgement judgement) noexcept {
  RecordReading reading;
  reading.judgement = judgement;
  return reading;
}

}  // namespace

RecordReading readRecord(uint64_t fileSize, const uint8_t* tail, size_t tailSize,
                         const char* tag) noexcept {
  // The size checks come first because the trailer is located by stepping back kTrailerSize bytes
  // from the end of the tail.
  if (!mayHoldRecord(fileSize) || tail == nullptr || tailSize < kTrailerSize ||
      tailSize > fileSize) {
    return judged(RecordJudgement::kTooShort);
  }
  const ResumeTrailer trailer = decodeTrailer(tail + tailSize - kTrailerSize);
  if (trailer.magic != kMagic) return judged(RecordJudgement::kNoMagic);
  if (trailer.contentLength != fileSize) return judged(RecordJudgement::kLengthMismatch);
  const uint32_t n = trailer.segmentCount;
  // The count comes from the file, so it is bounded before it sizes the table or fills the entries
  // array, which has kMaxEntries slots.
  if (n == 0 || n > kMaxEntries) return judged(RecordJudgement::kBadCount);
  if (tailSize < recordBytes(n)) return judged(RecordJudgement::kTooShort);

  // With n = 3 the record takes 3 * 28 + 288 = 372 bytes, so in a 568-byte tail the table starts
  // at offset 196.
  const uint8_t* table = tail + tailSize - recordBytes(n);
  uint8_t digest[16];
  Md5Context md5;
  md5.digestOfBlock(digest, table, n * kEntrySize);
  if (std::memcmp(digest, trailer.tableDigest, sizeof digest) != 0) {
    return judged(RecordJudgement::kBadDigest);
  }
  // Tested apart from the match below: tagMatches also refuses an unterminated field, but the
  // answer would then be kOtherTag, which counts as intact.
  if (!tagTerminated(trailer.tag)) return judged(RecordJudgement::kBadTag);

  RecordReading reading;
  decodeTable(table, n, reading.entries);
  // judged() builds a fresh reading, so the entries just decoded are not returned with the
  // rejection.
  if (!entriesConsistent(reading.entries, n, fileSize)) {
    return judged(RecordJudgement::kInconsistent);
  }
  reading.length = trailer.contentLength;
  reading.count = n;
  reading.present = presentBytes(reading.entries, n);
  reading.judgement = tagMatches(trailer.tag, tag != nullptr ? tag : "")
                          ? RecordJudgement::kAccepted
                          : RecordJudgement::kOtherTag;
  return reading;
}

}  // namespace zebnet::resume
