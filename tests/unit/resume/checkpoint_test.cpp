// The running record's plain parts: the cadence, the held tail, what a
// record may claim, and the writer that flushes and writes on a thread of
// its own.
#include "resume/checkpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "support/resume_fixture.h"

namespace zebnet::testing {
namespace {

using resume::kHeldTailBytes;
using resume::RecordEntry;

TEST(CheckpointClock, WritebackEverySecondRecordEveryTenWithData) {
  resume::CheckpointClock clock;
  clock.reset(1000, 0);
  EXPECT_FALSE(clock.writebackDue(1999));
  EXPECT_TRUE(clock.writebackDue(2000));
  clock.wroteBack(2000);
  EXPECT_FALSE(clock.writebackDue(2999));
  EXPECT_FALSE(clock.due(10999, 5));
  EXPECT_TRUE(clock.due(11000, 5));
  EXPECT_FALSE(clock.due(11000, 0));  // nothing arrived
  // The tick count wraps; the periods do not mind.
  clock.reset(0xFFFFFF00u, 7);
  EXPECT_TRUE(clock.writebackDue(0xFFFFFF00u + 1000));
  EXPECT_FALSE(clock.due(0xFFFFFF00u + 9999, 8));
  EXPECT_TRUE(clock.due(0xFFFFFF00u + 10000, 8));
}

TEST(HeldTail, KeepsOnlyTheTailAndHandsBackTheRest) {
  resume::HeldTail tail;
  const char data[] = "0123456789";
  const uint64_t base = 1000;
  EXPECT_EQ(tail.hold(base, 990, data, 10), 10u);  // entirely before the tail
  EXPECT_TRUE(tail.empty());
  EXPECT_EQ(tail.hold(base, 996, data, 10), 4u);                        // straddles: 4 bytes before
  EXPECT_EQ(tail.hold(base, base + kHeldTailBytes - 3, data, 10), 0u);  // runs past the end
  std::vector<std::pair<uint64_t, std::string>> runs;
  ASSERT_TRUE(tail.forEachRun([&](uint64_t at, const char* p, uint32_t n) {
    runs.emplace_back(at, std::string(p, n));
    return true;
  }));
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {1000, "456789"}, {base + kHeldTailBytes - 3, "012"}};
  EXPECT_EQ(runs, expected);
}

TEST(ClaimablePositions, CappedAtTheirEndAndAtTheHeldTail) {
  constexpr uint64_t L = 1000000;
  constexpr uint64_t heldFrom = L - kHeldTailBytes;
  struct Case {
    const char* name;
    RecordEntry in;
    uint64_t pos;  // what the record may claim
  };
  const Case kCases[] = {
      {"before the tail", {0, 500000, 300000, 4}, 300000},
      {"complete, before the tail", {0, 500000, 500000, 4}, 500000},
      {"ran past its end", {0, 500000, 500100, 4}, 500000},
      {"at the tail's first byte", {500000, L, heldFrom, 4}, heldFrom},
      {"into the tail", {500000, L, heldFrom + 1, 4}, heldFrom},
      {"complete into the tail", {500000, L, L, 4}, heldFrom},
      {"starts inside the tail", {heldFrom + 8, L, heldFrom + 20, 4}, heldFrom + 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordEntry out{};
    resume::claimablePositions(&c.in, 1, L, &out);
    EXPECT_EQ(out.start, c.in.start);
    EXPECT_EQ(out.end, c.in.end);
    EXPECT_EQ(out.pos, c.pos);
    EXPECT_EQ(out.owner, -1);
  }
}

TEST(RecordWriter, WritesTheRecordAtItsOffsetAndLeavesThePositionAlone) {
  TempDir dir;
  const std::string path = dir.file("target.bin");
  auto file = platform::File::CreateFileA(path.c_str(), platform::Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  const Bytes data = patternBytes(1000, 3);
  uint32_t done = 0;
  ASSERT_TRUE(file->WriteFile(data.data(), static_cast<uint32_t>(data.size()), &done));

  resume::RecordWriter writer;
  const uint8_t record[] = {'r', 'e', 'c'};
  ASSERT_TRUE(writer.submitRecord(*file, 2000, record, sizeof record));
  EXPECT_TRUE(writer.wait());
  ASSERT_TRUE(writer.submitWriteback(*file));
  EXPECT_TRUE(writer.wait());  // a writeback leaves the last record's result as it was

  uint64_t pos = 0;
  ASSERT_TRUE(file->SetFilePointerEx(0, platform::kFileCurrent, &pos));
  EXPECT_EQ(pos, data.size());  // the next data write lands where it was going to
  Bytes expected = data;
  expected.resize(2000, 0);
  expected.insert(expected.end(), record, record + sizeof record);
  EXPECT_EQ(readBytes(path), expected);
}

}  // namespace
}  // namespace zebnet::testing
