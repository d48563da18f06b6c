// The resume record: the tail of an unfinished target file holds the run's
// segment table followed by a 288-byte trailer, so a later job with the same
// path and tag continues where this one stopped.  Hosts keep partial files
// across library versions, so the bytes are a fixed format: little-endian,
// no padding.
//
//   0 .. L - 288 - 28n        file data (what is present: see the table)
//   L - 288 - 28n .. L - 288  n table entries of 28 bytes, segment 0 first
//   L - 288 .. L              the trailer
//
// Trailer: u32 segmentCount, u64 contentLength (= L, the file's size),
// char tag[256] (zero-terminated, zeros after), u8 tableDigest[16] (MD5 of
// the stored table bytes), u32 magic "YFZL".
// Entry: u64 start, u64 end, u64 pos, i32 owner (-1 as written).
//
// The functions here are the pure byte layout and the checks a record must
// pass, over plain entries; whoever keeps the segments converts them at the
// record's read and write.  record_reading.h puts the checks together into
// the one rule that accepts a record.
#pragma once

#include <cstdint>

namespace zebnet::resume {

inline constexpr uint32_t kEntrySize = 28;
inline constexpr uint32_t kTrailerSize = 288;
inline constexpr uint32_t kMaxEntries = 10;
inline constexpr uint32_t kTagField = 256;
inline constexpr uint32_t kMagic = 0x4C5A4659u;  // "YFZL" read little-endian
// A file shorter than this never carries a record.
inline constexpr int64_t kMinRecordFileLength = 8192;

// Offsets inside the trailer.
inline constexpr uint32_t kOffCount = 0;
inline constexpr uint32_t kOffLength = 4;
inline constexpr uint32_t kOffTag = 12;
inline constexpr uint32_t kOffDigest = 268;
inline constexpr uint32_t kOffMagic = 284;

// Bytes the table and the trailer of an n-entry record take at the file's end.
[[nodiscard]] constexpr uint64_t recordBytes(uint32_t n) noexcept {
  return uint64_t{kEntrySize} * n + kTrailerSize;
}

// One stored table entry: a byte range of the file and how far it is present.
struct RecordEntry {
  uint64_t start;
  uint64_t end;   // one past the last byte
  uint64_t pos;   // first byte not present
  int32_t owner;  // -1 as written
};

struct ResumeTrailer {
  uint32_t segmentCount = 0;
  uint64_t contentLength = 0;
  char tag[kTagField] = {};
  uint8_t tableDigest[16] = {};
  uint32_t magic = 0;
};

void encodeTrailer(const ResumeTrailer& trailer, uint8_t out[kTrailerSize]) noexcept;
[[nodiscard]] ResumeTrailer decodeTrailer(const uint8_t in[kTrailerSize]) noexcept;

void encodeEntry(const RecordEntry& entry, uint8_t out[kEntrySize]) noexcept;
// The owner comes back as stored.
[[nodiscard]] RecordEntry decodeEntry(const uint8_t in[kEntrySize]) noexcept;

// n entries, segment 0 first, into / from n * kEntrySize bytes.
void encodeTable(const RecordEntry* entries, uint32_t n, uint8_t* out) noexcept;
void decodeTable(const uint8_t* in, uint32_t n, RecordEntry* out) noexcept;

// The trailer of a table as it is (or will be) stored: count, length, the
// tag up to its terminator (zeros after it), the table's digest and the
// magic.  `tag` is a zero-terminated string of at most 255 bytes.
[[nodiscard]] ResumeTrailer makeTrailer(const uint8_t* table, uint32_t n, uint64_t length,
                                        const char* tag);

// The stored tag equals `tag` as a zero-terminated string.  A stored field
// without a terminator in its 256 bytes matches nothing.
[[nodiscard]] bool tagMatches(const char stored[kTagField], const char* tag) noexcept;

// Whether a table describes a partial file of `length` bytes that can be
// continued without ever counting the record's own bytes as data: 1 to 10
// entries, non-empty, contiguous from 0 to `length`, start <= pos <= end in
// each, the last one unfinished and its pos no later than the record's first
// byte.  A record that fails this is treated as no record at all.
[[nodiscard]] bool entriesConsistent(const RecordEntry* entries, uint32_t n,
                                     uint64_t length) noexcept;

// Bytes of the file a consistent table says are present: sum of pos - start.
[[nodiscard]] uint64_t presentBytes(const RecordEntry* entries, uint32_t n) noexcept;

}  // namespace zebnet::resume
