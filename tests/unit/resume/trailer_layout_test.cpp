// The stored form of the resume record, byte for byte, and the consistency
// rules a table must meet before a run trusts it.
#include <cstring>

#include "resume/md5.h"
#include "resume/trailer.h"
#include "support/resume_fixture.h"

namespace zebnet::testing {
namespace {

using resume::kEntrySize;
using resume::kTrailerSize;

// Checks width bytes at p as a little-endian number: byte i must equal bits 8*i upward of value,
// so 0x0102 with width 2 is expected as 02 01. Width must stay at 8 or less, because a wider one
// would shift a 64-bit value by 64 bits or more.
void expectLe(const uint8_t* p, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    EXPECT_EQ(p[i], static_cast<uint8_t>(value >> (8 * i))) << "byte " << i;
  }
}

TEST(RecordLayout, SizesAndMagic) {
  // An entry is three 8-byte offsets and a 4-byte owner, 28 bytes. The trailer is 4 + 8 + 256 + 16
  // + 4 = 288 bytes, so a record of n entries takes 288 + 28 * n: 316 for one, 400 for four, 568
  // for ten.
  EXPECT_EQ(kEntrySize, 28u);
  EXPECT_EQ(kTrailerSize, 288u);
  EXPECT_EQ(resume::recordBytes(1), 316u);
  EXPECT_EQ(resume::recordBytes(4), 400u);
  EXPECT_EQ(resume::recordBytes(10), 568u);
  const uint8_t yfzl[4] = {'Y', 'F', 'Z', 'L'};
  uint32_t magic;
  std::memcpy(&magic, yfzl, 4);
  EXPECT_EQ(resume::kMagic, magic);
}

TEST(RecordLayout, EntryIsLittleEndianWithoutPadding) {
  // Every byte of the three offsets differs, so a swapped field or a reversed byte order cannot
  // pass unnoticed. The owner -1 must come out as four 0xFF bytes.
  const resume::RecordEntry s{0x0102030405060708ull, 0x1112131415161718ull, 0x2122232425262728ull,
                              -1};
  uint8_t raw[kEntrySize];
  resume::encodeEntry(s, raw);
  expectLe(raw, s.start, 8);
  expectLe(raw + 8, s.end, 8);
  expectLe(raw + 16, s.pos, 8);
  expectLe(raw + 24, 0xFFFFFFFFu, 4);
  const resume::RecordEntry back = resume::decodeEntry(raw);
  EXPECT_EQ(back.start, s.start);
  EXPECT_EQ(back.end, s.end);
  EXPECT_EQ(back.pos, s.pos);
  EXPECT_EQ(back.owner, -1);
}

TEST(RecordLayout, TrailerFieldsAtTheirOffsets) {
  const resume::RecordEntry table[2] = {{0, 500000, 300000, -1}, {500000, 1000000, 600000, -1}};
  uint8_t rawTable[2 * kEntrySize];
  resume::encodeTable(table, 2, rawTable);
  const resume::ResumeTrailer t = resume::makeTrailer(rawTable, 2, 1000000, "job-7");
  uint8_t raw[kTrailerSize];
  // The filler is neither zero nor a tag character, so a byte that encodeTrailer leaves unwritten
  // shows up, above all in the unused rest of the tag field.
  std::memset(raw, 0xEE, sizeof raw);
  resume::encodeTrailer(t, raw);

  expectLe(raw + 0, 2, 4);
  expectLe(raw + 4, 1000000, 8);
  EXPECT_EQ(std::memcmp(raw + 12, "job-7", 6), 0);  // with its terminator
  // The tag field covers bytes 12 to 267, and everything after the terminator has to be written as
  // zero.
  for (int i = 12 + 6; i < 268; ++i) EXPECT_EQ(raw[i], 0) << "tag byte " << i - 12;
  uint8_t digest[16];
  // The digest covers the 56 encoded bytes of the table, not the structures in memory, so it does
  // not depend on compiler padding.
  Md5Context().digestOfBlock(digest, rawTable, sizeof rawTable);
  EXPECT_EQ(std::memcmp(raw + 268, digest, 16), 0);
  EXPECT_EQ(std::memcmp(raw + 284, "YFZL", 4), 0);

  const resume::ResumeTrailer back = resume::decodeTrailer(raw);
  EXPECT_EQ(back.segmentCount, 2u);
  EXPECT_EQ(back.contentLength, 1000000u);
  EXPECT_STREQ(back.tag, "job-7");
  EXPECT_EQ(std::memcmp(back.tableDigest, digest, 16), 0);
  EXPECT_EQ(back.magic, resume::kMagic);
}

TEST(RecordLayout, LongestTagKeepsItsTerminator) {
  // 255 characters and the terminator fill the 256-byte tag field exactly.
  std::string tag(255, 'x');
  uint8_t rawTable[kEntrySize] = {};
  const resume::ResumeTrailer t = resume::makeTrailer(rawTable, 1, 8192, tag.c_str());
  EXPECT_EQ(std::string(t.tag, 255), tag);
  EXPECT_EQ(t.tag[255], '\0');
}

// A match needs the whole string to be equal: a prefix fails in both directions, and an empty tag
// matches only an empty one. Bytes above 0x7F compare like others.
TEST(RecordLayout, TagComparison) {
  struct Case {
    const char* stored;
    const char* tag;
    bool match;
  };
  constexpr Case kCases[] = {
      {"", "", true},
      {"a", "a", true},
      {"", "a", false},
      {"a", "", false},
      {"ab", "a", false},
      {"a", "ab", false},
      {"\xb2\xe2", "\xb2\xe2", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.tag);
    char stored[256] = {};
    std::strcpy(stored, c.stored);
    EXPECT_EQ(resume::tagMatches(stored, c.tag), c.match);
  }
  // A field with no terminator matches nothing, not even a 255-byte prefix.
  char unterminated[256];
  std::memset(unterminated, 'x', sizeof unterminated);
  EXPECT_FALSE(resume::tagMatches(unterminated, std::string(255, 'x').c_str()));
}

TEST(RecordConsistency, Table) {
  constexpr uint64_t L = 1000000;
  struct Case {
    const char* name;
    uint32_t n;
    // Cases with fewer than three entries leave the rest zeroed; n tells how many the check may
    // look at.
    resume::RecordEntry entries[3];
    bool ok;
  };
  // With 2 entries the record takes 344 bytes: the last pos may reach 999656.
  const Case kCases[] = {
      {"two partial", 2, {{0, 500000, 300000, -1}, {500000, L, 600000, -1}}, true},
      {"first complete", 2, {{0, 500000, 500000, -1}, {500000, L, 500000, -1}}, true},
      {"last at the record", 2, {{0, 500000, 0, -1}, {500000, L, 999656, -1}}, true},
      {"last into the record", 2, {{0, 500000, 0, -1}, {500000, L, 999657, -1}}, false},
      {"last complete", 2, {{0, 500000, 0, -1}, {500000, L, L, -1}}, false},
      {"gap", 2, {{0, 500000, 0, -1}, {500001, L, 600000, -1}}, false},
      {"overlap", 2, {{0, 500000, 0, -1}, {499999, L, 600000, -1}}, false},
      {"not from zero", 2, {{1, 500000, 1, -1}, {500000, L, 600000, -1}}, false},
      {"short of the end", 2, {{0, 500000, 0, -1}, {500000, L - 1, 600000, -1}}, false},
      {"past the end", 2, {{0, 500000, 0, -1}, {500000, L + 1, 600000, -1}}, false},
      {"pos before start", 2, {{0, 500000, 0, -1}, {500000, L, 499999, -1}}, false},
      {"pos past end", 2, {{0, 500000, 500001, -1}, {500000, L, 600000, -1}}, false},
      {"empty entry",
       3,
       {{0, 500000, 0, -1}, {500000, 500000, 500000, -1}, {500000, L, 0, -1}},
       false},
      {"descending",
       3,
       {{0, 600000, 0, -1}, {600000, 500000, 500000, -1}, {500000, L, 0, -1}},
       false},
      {"single", 1, {{0, L, 0, -1}}, true},
      {"no entries", 0, {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A good table starts at 0, has each entry begin where the one before ends, and stops exactly
    // at L, with each pos inside its own entry. The last entry can never be complete, since the
    // record occupies the file's final bytes.
    EXPECT_EQ(resume::entriesConsistent(c.entries, c.n, L), c.ok);
  }
}

TEST(RecordConsistency, CountAndTinyFiles) {
  resume::RecordEntry ten[10];
  for (uint32_t i = 0; i < 10; ++i)
    ten[i] = resume::RecordEntry{i * 8192ull, (i + 1) * 8192ull, i * 8192ull, -1};
  // Ten entries are the most allowed. The record takes 568 bytes here, and the last pos, 73728,
  // lies well below 81920 - 568 = 81352.
  EXPECT_TRUE(resume::entriesConsistent(ten, 10, 81920));
  resume::RecordEntry eleven[11];
  for (uint32_t i = 0; i < 11; ++i) {
    eleven[i] = resume::RecordEntry{i * 8192ull, (i + 1) * 8192ull, i * 8192ull, -1};
  }
  // These entries are contiguous and leave ample room for the record, so it is the count alone
  // that gets them refused.
  EXPECT_FALSE(resume::entriesConsistent(eleven, 11, 90112));
  // A file that cannot even hold the record.
  const resume::RecordEntry tiny{0, 300, 0, -1};
  // One entry already needs a record of 316 bytes, more than the 300 of the file.
  EXPECT_FALSE(resume::entriesConsistent(&tiny, 1, 300));
}

TEST(RecordConsistency, PresentBytes) {
  const resume::RecordEntry table[2] = {{0, 500000, 300000, -1}, {500000, 1000000, 600000, -1}};
  // pos is an offset in the file, not a count, so the sum is (300000 - 0) + (600000 - 500000) =
  // 400000.
  EXPECT_EQ(resume::presentBytes(table, 2), 400000u);
}

}  // namespace
}  // namespace zebnet::testing
