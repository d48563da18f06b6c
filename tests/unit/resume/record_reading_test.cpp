// The acceptance rule of the resume record, case by case: what a file's last
// bytes must be for a job with a tag to continue it, and what the accepted
// record says.  Each case starts from a record the engine would write and
// breaks one thing.
#include "resume/record_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "resume/md5.h"
#include "resume/trailer.h"

namespace zebnet::testing {
namespace {

using resume::kEntrySize;
using resume::kTrailerSize;
using resume::RecordEntry;
using resume::RecordJudgement;
using Tail = std::vector<uint8_t>;

constexpr uint64_t kSize = 1 << 20;

// n entries splitting `size` evenly, each 100 bytes in.
std::vector<RecordEntry> evenEntries(uint64_t size, uint32_t n) {
  std::vector<RecordEntry> entries;
  const uint64_t step = size / n;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t start = step * i;
    entries.push_back({start, i + 1 == n ? size : step * (i + 1), start + 100, -1});
  }
  return entries;
}

// The record bytes the engine writes for `entries`: the table, then the trailer.
Tail recordOf(const std::vector<RecordEntry>& entries, uint64_t size, const char* tag) {
  const auto n = static_cast<uint32_t>(entries.size());
  Tail tail(resume::recordBytes(n));
  resume::encodeTable(entries.data(), n, tail.data());
  resume::encodeTrailer(resume::makeTrailer(tail.data(), n, size, tag),
                        tail.data() + n * kEntrySize);
  return tail;
}

// Writes a little-endian value into the trailer (`at` counted from its start).
void putTrailer(Tail& tail, uint32_t at, uint64_t value, int width) {
  uint8_t* p = tail.data() + tail.size() - kTrailerSize + at;
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Gives the trailer the digest of the table its count now designates, so a
// case reaches the checks after the digest.
void redigest(Tail& tail) {
  const uint8_t* trailer = tail.data() + tail.size() - kTrailerSize;
  uint32_t n = 0;
  std::memcpy(&n, trailer + resume::kOffCount, 4);
  uint8_t digest[16];
  Md5Context md5;
  md5.digestOfBlock(digest, trailer - uint64_t{n} * kEntrySize, n * kEntrySize);
  std::memcpy(tail.data() + tail.size() - kTrailerSize + resume::kOffDigest, digest, 16);
}

struct Case {
  const char* name;
  uint64_t size;
  std::function<Tail()> tail;
  const char* tag;
  RecordJudgement expected;
};

TEST(RecordReading, JudgesEveryWayATailCanFail) {
  const Tail good = recordOf(evenEntries(kSize, 5), kSize, "t");
  const auto changed = [&](const std::function<void(Tail&)>& change) {
    return [=] {
      Tail t = good;
      change(t);
      return t;
    };
  };
  const auto entries = [&](const std::function<void(std::vector<RecordEntry>&)>& change) {
    return [=] {
      std::vector<RecordEntry> e = evenEntries(kSize, 5);
      change(e);
      return recordOf(e, kSize, "t");
    };
  };
  const std::vector<Case> cases = {
      {"accepted", kSize, [&] { return good; }, "t", RecordJudgement::kAccepted},
      {"one entry, empty tag", kSize, [] { return recordOf(evenEntries(kSize, 1), kSize, ""); }, "",
       RecordJudgement::kAccepted},
      {"ten entries", kSize, [] { return recordOf(evenEntries(kSize, 10), kSize, "t"); }, "t",
       RecordJudgement::kAccepted},
      {"the smallest file", 8192, [] { return recordOf(evenEntries(8192, 2), 8192, ""); }, "",
       RecordJudgement::kAccepted},
      {"more bytes before the record", kSize,
       [&] {
         Tail t(100 + good.size(), 'x');
         std::copy(good.begin(), good.end(), t.begin() + 100);
         return t;
       },
       "t", RecordJudgement::kAccepted},
      {"too short", 8191, [] { return recordOf(evenEntries(8191, 2), 8191, ""); }, "",
       RecordJudgement::kTooShort},
      {"a size with the top bit set", uint64_t{1} << 63, [&] { return good; }, "t",
       RecordJudgement::kTooShort},
      {"fewer bytes than a trailer", kSize, [] { return Tail(kTrailerSize - 1, 0); }, "",
       RecordJudgement::kTooShort},
      {"fewer bytes than the table", kSize,
       [&] { return Tail(good.begin() + kEntrySize, good.end()); }, "t",
       RecordJudgement::kTooShort},
      {"another tag", kSize, [&] { return good; }, "other", RecordJudgement::kOtherTag},
      {"a longer tag", kSize, [&] { return good; }, "tt", RecordJudgement::kOtherTag},
      {"the empty tag", kSize, [&] { return good; }, "", RecordJudgement::kOtherTag},
      {"bad magic", kSize, changed([](Tail& t) { t.back() = 'X'; }), "t",
       RecordJudgement::kNoMagic},
      {"zeros", kSize, [] { return Tail(resume::kMaxRecordBytes, 0); }, "",
       RecordJudgement::kNoMagic},
      {"length is not the file's size", kSize + 1, [&] { return good; }, "t",
       RecordJudgement::kLengthMismatch},
      {"count 0", kSize, changed([](Tail& t) { putTrailer(t, resume::kOffCount, 0, 4); }), "t",
       RecordJudgement::kBadCount},
      {"count beyond 10", kSize, changed([](Tail& t) { putTrailer(t, resume::kOffCount, 11, 4); }),
       "t", RecordJudgement::kBadCount},
      {"damaged table digest", kSize,
       changed([](Tail& t) { t[t.size() - kTrailerSize + resume::kOffDigest] ^= 1; }), "t",
       RecordJudgement::kBadDigest},
      // An entry's owner is checked by nothing but the digest.
      {"a table byte changed", kSize, changed([](Tail& t) { t[24] ^= 1; }), "t",
       RecordJudgement::kBadDigest},
      {"tag without terminator", kSize, changed([](Tail& t) {
         std::memset(t.data() + t.size() - kTrailerSize + resume::kOffTag, 'a', resume::kTagField);
       }),
       "t", RecordJudgement::kBadTag},
      {"count that takes other bytes as table", kSize, changed([](Tail& t) {
         putTrailer(t, resume::kOffCount, 4, 4);
         redigest(t);
       }),
       "t", RecordJudgement::kInconsistent},
      {"a gap between entries", kSize, entries([](auto& e) { e[1].start = 7; }), "t",
       RecordJudgement::kInconsistent},
      {"an empty entry", kSize, entries([](auto& e) { e[1].end = e[1].start; }), "t",
       RecordJudgement::kInconsistent},
      {"a position before its entry", kSize, entries([](auto& e) { e[2].pos = e[2].start - 1; }),
       "t", RecordJudgement::kInconsistent},
      {"a position beyond its entry", kSize, entries([](auto& e) { e[2].pos = e[2].end + 1; }), "t",
       RecordJudgement::kInconsistent},
      {"entries outside the file", kSize, entries([](auto& e) { e[4].end = kSize + 1; }), "t",
       RecordJudgement::kInconsistent},
      {"entries short of the file", kSize, entries([](auto& e) { e[4].end = kSize - 1; }), "t",
       RecordJudgement::kInconsistent},
      {"the last entry finished", kSize, entries([](auto& e) { e[4].pos = kSize; }), "t",
       RecordJudgement::kInconsistent},
      {"the last entry claims the record", kSize,
       entries([](auto& e) { e[4].pos = kSize - resume::recordBytes(5) + 1; }), "t",
       RecordJudgement::kInconsistent},
  };
  for (const Case& c : cases) {
    const Tail tail = c.tail();
    const resume::RecordReading r = resume::readRecord(c.size, tail.data(), tail.size(), c.tag);
    EXPECT_EQ(static_cast<int>(r.judgement), static_cast<int>(c.expected)) << c.name;
    EXPECT_EQ(r.accepted(), c.expected == RecordJudgement::kAccepted) << c.name;
    if (!r.intact()) {
      EXPECT_EQ(r.count, 0u) << c.name;
      EXPECT_EQ(r.present, 0u) << c.name;
    }
  }
}

TEST(RecordReading, AnAcceptedRecordSaysWhatIsPresent) {
  std::vector<RecordEntry> e = evenEntries(kSize, 3);
  e[0].pos = e[0].end;  // a finished segment
  e[1].pos = e[1].start;
  const Tail tail = recordOf(e, kSize, "tag");
  const resume::RecordReading r = resume::readRecord(kSize, tail.data(), tail.size(), "tag");
  ASSERT_TRUE(r.accepted());
  EXPECT_EQ(r.length, kSize);
  ASSERT_EQ(r.count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.entries[i].start, e[i].start);
    EXPECT_EQ(r.entries[i].end, e[i].end);
    EXPECT_EQ(r.entries[i].pos, e[i].pos);
  }
  EXPECT_EQ(r.present, (e[0].end - e[0].start) + (e[2].pos - e[2].start));
  // Another tag sees the same intact record but may not continue it.
  const resume::RecordReading other = resume::readRecord(kSize, tail.data(), tail.size(), "x");
  EXPECT_EQ(static_cast<int>(other.judgement), static_cast<int>(RecordJudgement::kOtherTag));
  EXPECT_TRUE(other.intact());
  EXPECT_FALSE(other.accepted());
  // A null tag is the empty one.
  const Tail untagged = recordOf(e, kSize, "");
  EXPECT_TRUE(resume::readRecord(kSize, untagged.data(), untagged.size(), nullptr).accepted());
}

TEST(RecordReading, MayHoldRecordIsTheSizeBound) {
  EXPECT_FALSE(resume::mayHoldRecord(0));
  EXPECT_FALSE(resume::mayHoldRecord(8191));
  EXPECT_TRUE(resume::mayHoldRecord(8192));
  EXPECT_FALSE(resume::mayHoldRecord(~uint64_t{0}));
  EXPECT_EQ(resume::kMaxRecordBytes, 568u);
}

}  // namespace
}  // namespace zebnet::testing
