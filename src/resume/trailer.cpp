// The resume record: its byte layout and the checks a stored table must pass.
#include "resume/trailer.h"

#include <cstring>

#include "resume/md5.h"

namespace zebnet {

namespace resume {

namespace {

// Shifting byte by byte fixes the stored order as little-endian on any host and needs no alignment
// of p: 0x0120 is stored as 20 01 00 00.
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

// Nothing is checked here: the magic, count and digest come back exactly as stored, whatever the
// bytes were.
ResumeTrailer decodeTrailer(const uint8_t in[kTrailerSize]) noexcept {
  ResumeTrailer t;
  t.segmentCount = getU32(in + kOffCount);
  t.contentLength = getU64(in + kOffLength);
  std::memcpy(t.tag, in + kOffTag, kTagField);
  std::memcpy(t.tableDigest, in + kOffDigest, sizeof t.tableDigest);
  t.magic = getU32(in + kOffMagic);
  return t;
}

void encodeEntry(const RecordEntry& entry, uint8_t out[kEntrySize]) noexcept {
  putU64(out, entry.start);
  putU64(out + 8, entry.end);
  putU64(out + 16, entry.pos);
  // An owner of -1 is stored as four ff bytes, and the cast back in decodeEntry restores the sign.
  putU32(out + 24, static_cast<uint32_t>(entry.owner));
}

RecordEntry decodeEntry(const uint8_t in[kEntrySize]) noexcept {
  return RecordEntry{getU64(in), getU64(in + 8), getU64(in + 16),
                     static_cast<int32_t>(getU32(in + 24))};
}

void encodeTable(const RecordEntry* entries, uint32_t n, uint8_t* out) noexcept {
  for (uint32_t i = 0; i < n; ++i) encodeEntry(entries[i], out + i * kEntrySize);
}

void decodeTable(const uint8_t* in, uint32_t n, RecordEntry* out) noexcept {
  for (uint32_t i = 0; i < n; ++i) out[i] = decodeEntry(in + i * kEntrySize);
}

ResumeTrailer makeTrailer(const uint8_t* table, uint32_t n, uint64_t length, const char* tag) {
  ResumeTrailer t;
  t.segmentCount = n;
  t.contentLength = length;
  // Up to and including the terminator; the rest of the field stays zero.
  std::memcpy(t.tag, tag, ::strnlen(tag, kTagField - 1));
  Md5Context md5;
  // The digest covers the encoded table, not RecordEntry structs, so padding and host byte order
  // cannot change it.
  md5.digestOfBlock(t.tableDigest, table, n * kEntrySize);
  t.magic = kMagic;
  return t;
}

// Compares up to and including the terminator, so a mere prefix does not match, and a stored field
// with no terminator is refused.
bool tagMatches(const char stored[kTagField], const char* tag) noexcept {
  for (uint32_t i = 0; i < kTagField; ++i) {
    if (stored[i] != tag[i]) return false;
    if (stored[i] == '\0') return true;
  }
  return false;
}

bool entriesConsistent(const RecordEntry* entries, uint32_t n, uint64_t length) noexcept {
  // The length test also keeps the subtraction of recordBytes(n) in the last line from wrapping
  // below zero.
  if (n == 0 || n > kMaxEntries || length < recordBytes(n)) return false;
  uint64_t expectedStart = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const RecordEntry& e = entries[i];
    // Segments must follow one another with no gap, overlap or empty one: after 0 to 500 the next
    // has to start at 500.
    if (e.start != expectedStart || e.end <= e.start) return false;
    if (e.pos < e.start || e.pos > e.end) return false;
    expectedStart = e.end;
  }
  const RecordEntry& last = entries[n - 1];
  // The last segment's data must stop before the record at the file's tail. Ten entries take 568
  // bytes, so in a 10000-byte file its pos may be at most 9432.
  return last.end == length && last.pos < last.end && last.pos <= length - recordBytes(n);
}

// Needs pos >= start in each entry, as entriesConsistent checks, or the unsigned difference wraps.
// Segments 0 to 500 at 200 and 500 to 1000 at 650 give 350.
uint64_t presentBytes(const RecordEntry* entries, uint32_t n) noexcept {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += entries[i].pos - entries[i].start;
  return sum;
}

}  // namespace resume

}  // namespace zebnet
