// The resume record: its byte layout, and the worker's three operations on
// the target file (write the record at the end of a failed run, read it at
// the start of the next one, cut the file).
#include "resume/trailer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/last_error.h"
#include "resume/md5.h"

namespace zebnet {

namespace resume {

namespace {

void putU32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
[[nodiscard]] uint32_t getU32(const uint8_t* p) noexcept {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
[[nodiscard]] uint64_t getU64(const uint8_t* p) noexcept {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void encodeTrailer(const ResumeTrailer& trailer, uint8_t out[kTrailerSize]) noexcept {
  putU32(out + kOffCount, trailer.segmentCount);
  putU64(out + kOffLength, trailer.contentLength);
  std::memcpy(out + kOffTag, trailer.tag, kTagField);
  std::memcpy(out + kOffDigest, trailer.tableDigest, sizeof trailer.tableDigest);
  putU32(out + kOffMagic, trailer.magic);
}

ResumeTrailer decodeTrailer(const uint8_t in[kTrailerSize]) noexcept {
  ResumeTrailer t;
  t.segmentCount = getU32(in + kOffCount);
  t.contentLength = getU64(in + kOffLength);
  std::memcpy(t.tag, in + kOffTag, kTagField);
  std::memcpy(t.tableDigest, in + kOffDigest, sizeof t.tableDigest);
  t.magic = getU32(in + kOffMagic);
  return t;
}

void encodeEntry(const Segment& segment, uint8_t out[kEntrySize]) noexcept {
  putU64(out, segment.start);
  putU64(out + 8, segment.end);
  putU64(out + 16, segment.pos);
  putU32(out + 24, static_cast<uint32_t>(segment.owner));
}

Segment decodeEntry(const uint8_t in[kEntrySize]) noexcept {
  return Segment{getU64(in), getU64(in + 8), getU64(in + 16),
                 static_cast<int32_t>(getU32(in + 24))};
}

void encodeTable(const Segment* segments, uint32_t n, uint8_t* out) noexcept {
  for (uint32_t i = 0; i < n; ++i) encodeEntry(segments[i], out + i * kEntrySize);
}

void decodeTable(const uint8_t* in, uint32_t n, Segment* out) noexcept {
  for (uint32_t i = 0; i < n; ++i) out[i] = decodeEntry(in + i * kEntrySize);
}

ResumeTrailer makeTrailer(const uint8_t* table, uint32_t n, uint64_t length, const char* tag) {
  ResumeTrailer t;
  t.segmentCount = n;
  t.contentLength = length;
  // Up to and including the terminator; the rest of the field stays zero.
  std::memcpy(t.tag, tag, ::strnlen(tag, kTagField - 1));
  Md5Context md5;
  md5.digestOfBlock(t.tableDigest, table, n * kEntrySize);
  t.magic = kMagic;
  return t;
}

bool tagMatches(const char stored[kTagField], const char* tag) noexcept {
  for (uint32_t i = 0; i < kTagField; ++i) {
    if (stored[i] != tag[i]) return false;
    if (stored[i] == '\0') return true;
  }
  return false;
}

bool entriesConsistent(const Segment* entries, uint32_t n, uint64_t length) noexcept {
  if (n == 0 || n > kMaxEntries || length < recordBytes(n)) return false;
  uint64_t expectedStart = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Segment& e = entries[i];
    if (e.start != expectedStart || e.end <= e.start) return false;
    if (e.pos < e.start || e.pos > e.end) return false;
    expectedStart = e.end;
  }
  const Segment& last = entries[n - 1];
  return last.end == length && last.pos < last.end && last.pos <= length - recordBytes(n);
}

uint64_t presentBytes(const Segment* entries, uint32_t n) noexcept {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += entries[i].pos - entries[i].start;
  return sum;
}

}  // namespace resume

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

uint32_t DownloadObject::writeResumeRecord() {
  using namespace resume;
  // No server has answered yet: the file, and any record it holds, stays
  // exactly as the job found it.
  if (!fileMayChange) return 0;
  const uint32_t n = connCount;
  // Only a multi-segment run of a file large enough, with data worth keeping
  // and a last segment that has not run past its end, leaves a record.  The
  // lengths are compared signed, so a value with the top bit set is small.
  if (resumeEnabled == 0 || singleStream == 1 ||
      static_cast<int64_t>(contentLength.load()) < kMinRecordFileLength ||
      static_cast<int64_t>(receivedLength.load()) < kMinRecordFileLength || !file || n == 0 ||
      n > kMaxEntries || segments[n - 1].pos > segments[n - 1].end) {
    (void)truncateFile(0);
    return 0;
  }
  const uint64_t length = contentLength;
  for (uint32_t i = 0; i < n; ++i) {
    segments[i].owner = -1;
    if (segments[i].pos > segments[i].end) segments[i].pos = segments[i].end;
  }
  // The table and the trailer overwrite the file's last bytes; the last
  // segment is made to lack them so the next run fetches them again.
  Segment& last = segments[n - 1];
  const uint64_t size = recordBytes(n);
  if (last.end - last.pos < size) last.pos = last.end - size;
  // Keep a file only with a record the next run will accept; anything else
  // (a last segment shorter than the record, a table that does not cover
  // the file) would be cut at the next start anyway, so cut it now.
  if (!entriesConsistent(segments.data(), n, length)) {
    (void)truncateFile(0);
    return 0;
  }

  uint8_t table[kMaxEntries * kEntrySize];
  encodeTable(segments.data(), n, table);
  uint8_t raw[kTrailerSize];
  encodeTrailer(makeTrailer(table, n, length, tag), raw);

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

uint32_t DownloadObject::readResumeRecord(uint32_t& resumedOut) {
  using namespace resume;
  resumedOut = 0;
  // No usable record: the job starts from byte 0 on an empty file (an
  // existing one is emptied only once a server has answered).
  const auto reject = [this]() -> uint32_t { return truncateFile(0); };
  const auto seekFailed = [this]() -> uint32_t {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kSeekEndFailed,
                filePath);
    return 0;
  };
  const auto readFailed = [this]() -> uint32_t {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kReadFileFailed,
                filePath);
    return 0;
  };

  if (resumeEnabled == 0) return reject();
  if (!file) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return seekFailed();
  }
  uint64_t size = 0;
  if (!file->SetFilePointerEx(0, platform::kFileEnd, &size)) return seekFailed();
  if (static_cast<int64_t>(size) < kMinRecordFileLength) return reject();

  uint8_t raw[kTrailerSize];
  if (!file->SetFilePointerEx(-int64_t{kTrailerSize}, platform::kFileEnd, nullptr)) {
    return seekFailed();
  }
  if (!readExactly(*file, raw, kTrailerSize)) return readFailed();
  const ResumeTrailer trailer = decodeTrailer(raw);
  if (trailer.magic != kMagic || trailer.contentLength != size || trailer.segmentCount == 0 ||
      trailer.segmentCount > kMaxEntries) {
    return reject();
  }

  const uint32_t n = trailer.segmentCount;
  uint8_t table[kMaxEntries * kEntrySize];
  if (!file->SetFilePointerEx(-static_cast<int64_t>(recordBytes(n)), platform::kFileEnd, nullptr)) {
    return seekFailed();
  }
  if (!readExactly(*file, table, n * kEntrySize)) return readFailed();
  uint8_t digest[16];
  Md5Context md5;
  md5.digestOfBlock(digest, table, n * kEntrySize);
  if (std::memcmp(digest, trailer.tableDigest, sizeof digest) != 0) return reject();
  if (!tagMatches(trailer.tag, tag)) return reject();

  Segment entries[kMaxEntries];
  decodeTable(table, n, entries);
  if (!entriesConsistent(entries, n, size)) return reject();

  for (uint32_t i = 0; i < n; ++i) {
    segments[i] = entries[i];
    segments[i].owner = -1;
  }
  connCount = n;
  const uint64_t present = presentBytes(entries, n);
  // Host threads read the three lengths under the lock.
  const auto restoreLengths = [&] {
    contentLength = trailer.contentLength;
    receivedLength = present;
    resumedLength = present;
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

uint32_t DownloadObject::truncateFile(uint64_t length) {
  (void)recordWriter.wait();  // a running record must not land after the cut
  heldTail.dropFrom(length);  // what was held beyond the cut is fetched again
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
                filePath);
    return 0;
  }
  if (!file->SetEndOfFile()) {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kTruncateFailed,
                filePath);
    return 0;
  }
  return 1;
}

bool DownloadObject::allowFileChanges() {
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
