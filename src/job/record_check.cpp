// A host's question about a file's resume record, answered without a job.
#include "job/record_check.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "engine/job_spec.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "resume/record_reading.h"

namespace zebnet {

namespace {

using resume::RecordJudgement;

[[nodiscard]] int32_t answerOf(RecordJudgement judgement) noexcept {
  switch (judgement) {
    case RecordJudgement::kAccepted:
      return ZN_RECORD_USABLE;
    case RecordJudgement::kTooShort:
      return ZN_RECORD_TOO_SHORT;
    case RecordJudgement::kNoMagic:
      return ZN_RECORD_NONE;
    case RecordJudgement::kOtherTag:
      return ZN_RECORD_OTHER_TAG;
    case RecordJudgement::kLengthMismatch:
    case RecordJudgement::kBadCount:
    case RecordJudgement::kBadDigest:
    case RecordJudgement::kBadTag:
    case RecordJudgement::kInconsistent:
      break;
  }
  return ZN_RECORD_DAMAGED;
}

[[nodiscard]] ZnRecordFacts unreadable(uint32_t error) noexcept {
  ZnRecordFacts facts{};
  facts.answer = error == ENOENT ? ZN_RECORD_NO_FILE : ZN_RECORD_UNREADABLE;
  facts.error = error == ENOENT ? 0 : static_cast<int32_t>(error);
  return facts;
}

// What the file at the path holds, in full.
[[nodiscard]] ZnRecordFacts examine(const char* filePath, const char* tag) {
  // A path a job would refuse is answered like one it cannot open.
  if (strnlen(filePath, kFilePathMax + 1) > kFilePathMax) return unreadable(ENAMETOOLONG);
  // The tag as a job keeps it, and so compares it.
  char storedTag[kTagMax + 1] = {};
  if (tag != nullptr) platform::copyGbkBounded(storedTag, tag, kTagMax);

  uint8_t tail[resume::kMaxRecordBytes];
  platform::FileTail found;
  if (!platform::readFileTail(filePath, tail, sizeof tail, found)) {
    return unreadable(platform::GetLastError());
  }
  ZnRecordFacts facts{};
  if (!found.regular) {
    facts.answer = ZN_RECORD_NOT_A_FILE;
    return facts;
  }
  facts.fileLength = found.size;
  const resume::RecordReading record = resume::readRecord(found.size, tail, found.got, storedTag);
  facts.answer = answerOf(record.judgement);
  if (record.accepted()) {
    facts.segments = record.count;
    facts.presentLength = record.present;
  }
  return facts;
}

// The end of the last field a struct of `size` bytes covers whole.
[[nodiscard]] size_t wholeFieldsEnd(uint32_t size) noexcept {
  constexpr size_t kEnds[] = {offsetof(ZnRecordFacts, error), offsetof(ZnRecordFacts, segments),
                              offsetof(ZnRecordFacts, fileLength),
                              offsetof(ZnRecordFacts, presentLength), sizeof(ZnRecordFacts)};
  size_t end = offsetof(ZnRecordFacts, answer);
  for (const size_t e : kEnds) {
    if (e <= size) end = e;
  }
  return end;
}

}  // namespace

uint32_t checkResumeRecord(const char* filePath, const char* tag, ZnRecordFacts* facts) noexcept {
  if (filePath == nullptr || facts == nullptr || facts->size < 8) return 0;
  ZnRecordFacts full{};
  try {
    full = examine(filePath, tag);
  } catch (...) {
    full = unreadable(ENOMEM);
  }
  const uint32_t size = facts->size;
  const size_t whole = wholeFieldsEnd(size);
  auto* out = reinterpret_cast<unsigned char*>(facts);
  const auto* in = reinterpret_cast<const unsigned char*>(&full);
  constexpr size_t kFirst = offsetof(ZnRecordFacts, answer);
  std::memcpy(out + kFirst, in + kFirst, whole - kFirst);
  std::memset(out + whole, 0, size - whole);
  return 1;
}

}  // namespace zebnet
