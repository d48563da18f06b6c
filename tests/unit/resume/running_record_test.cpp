// The running record: written every 10 s of transfer on the fake clock, only
// for runs that would leave a record on failure, never claiming the held
// tail, readable by the next job at any moment; and the held tail reaching
// the file on success and before the failed run's record.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "resume/checkpoint.h"
#include "support/record_fixture.h"

namespace zebnet::testing {
namespace {

using resume::kHeldTailBytes;

constexpr uint64_t kLength = 1000000;
constexpr uint32_t kStartMs = 5'000'000;

// The table of the record at the end of a file, when the trailer's magic,
// length and digest hold; nothing otherwise.
std::optional<std::vector<resume::RecordEntry>> recordOf(const Bytes& file) {
  if (file.size() < resume::kTrailerSize) return std::nullopt;
  const resume::ResumeTrailer t = resume::decodeTrailer(file.data() + file.size() - 288);
  if (t.magic != resume::kMagic || t.contentLength != file.size() || t.segmentCount == 0 ||
      t.segmentCount > resume::kMaxEntries) {
    return std::nullopt;
  }
  const uint64_t size = resume::recordBytes(t.segmentCount);
  const uint8_t* table = file.data() + file.size() - size;
  const resume::ResumeTrailer expected =
      resume::makeTrailer(table, t.segmentCount, t.contentLength, t.tag);
  if (std::memcmp(expected.tableDigest, t.tableDigest, 16) != 0) return std::nullopt;
  std::vector<resume::RecordEntry> entries(t.segmentCount);
  resume::decodeTable(table, t.segmentCount, entries.data());
  return entries;
}

bool sameTable(const std::vector<resume::RecordEntry>& a,
               const std::vector<resume::RecordEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].pos != b[i].pos) return false;
  }
  return true;
}

class RunningRecord : public RecordTest {
 protected:
  RunningRecord() { clock_.set(kStartMs); }

  // A four-connection run over an empty target of kLength bytes, its
  // checkpoint clock started now, 400 000 bytes received in the run.
  std::unique_ptr<TestRun> running() {
    auto o = makeObject();
    openTarget(*o, {});
    o->run.mode().setOpenConnections(4);
    o->status.contentLength = kLength;
    o->run.plan()[0] = Segment{0, 250000, 100000, 0};
    o->run.plan()[1] = Segment{250000, 500000, 350000, 1};
    o->run.plan()[2] = Segment{500000, 750000, 600000, 2};
    o->run.plan()[3] = Segment{750000, kLength, 850000, 3};
    o->status.receivedLength = 400000;
    o->run.targetFile().restartCheckpoints(clock_.GetTickCount(), o->run.figures().sessionBytes());
    return o;
  }
  // A pass of the event loop, then the writer's job done.
  static void tick(TestRun& o) {
    o.run.targetFile().checkpointTick(
        o.run.environment().clock->GetTickCount(), o.run.figures().sessionBytes(),
        o.run.mode().openConnections(), o.run.mode().singleStream() != 0);
    o.run.targetFile().waitForWriter();
  }
  // Data of the run arrives: segment 0 moves on by `bytes`.
  static void transfer(TestRun& o, uint64_t bytes) {
    o.run.plan()[0].pos += bytes;
    o.run.figures().countBytes(bytes);
    o.status.receivedLength += bytes;
  }
  // Writes response data for `segment` at its position, as the handler does.
  static void receive(TestRun& o, uint32_t segment, const Bytes& data) {
    ASSERT_TRUE(o.run.targetFile().handle()->SetFilePointerEx(
        static_cast<int64_t>(o.run.plan()[segment].pos), platform::kFileBegin, nullptr));
    uint64_t written = 0;
    ASSERT_TRUE(o.run.responses().writeReceived(reinterpret_cast<const char*>(data.data()),
                                                static_cast<uint32_t>(data.size()),
                                                o.run.plan()[segment], &written));
    o.run.figures().countBytes(data.size());
    o.status.receivedLength += data.size();
  }
};

TEST_F(RunningRecord, WrittenEveryTenSecondsOfTransferAndNoMoreOften) {
  auto o = running();
  struct Step {
    uint32_t advanceMs;
    uint64_t bytes;  // received during the step
    bool written;
  };
  const Step steps[] = {
      {9999, 8192, false},  // not before 10 s
      {1, 0, true},         // 10 s after the run began
      {5000, 8192, false},  // at most once per 10 s
      {4999, 8192, false}, {1, 0, true},
      {30000, 0, false},  // a stalled run has nothing new to record
      {0, 8192, true},    // data again after the stall: recorded at once
      {9000, 8192, false},
  };
  std::vector<resume::RecordEntry> lastSeen;
  int index = 0;
  for (const Step& step : steps) {
    clock_.advance(step.advanceMs);
    transfer(*o, step.bytes);
    tick(*o);
    const auto record = recordOf(target());
    const bool changed = record.has_value() && !sameTable(*record, lastSeen);
    EXPECT_EQ(changed, step.written) << "step " << index;
    if (record) lastSeen = *record;
    ++index;
  }
  // What was recorded last is the state of the last write, not of now.
  ASSERT_EQ(lastSeen.size(), 4u);
  EXPECT_EQ(lastSeen[0].pos, 100000u + 4 * 8192);
}

TEST_F(RunningRecord, OnlyForRunsThatLeaveARecordOnFailure) {
  struct Case {
    const char* name;
    std::function<void(TestRun&)> change;
    bool written;
  };
  const Case cases[] = {
      {"multi-connection, resume on", [](TestRun&) {}, true},
      {"resume off", [](TestRun& o) { o.run.targetFile().forgoKeeping(); }, false},
      {"single stream", [](TestRun& o) { o.run.mode().setSingleStream(1); }, false},
      {"length unknown", [](TestRun& o) { o.status.contentLength = 0; }, false},
      {"file below 8192 bytes",
       [](TestRun& o) {
         o.status.contentLength = 8191;
         o.run.mode().setOpenConnections(1);
         o.run.plan()[0] = Segment{0, 8191, 100, 0};
       },
       false},
      {"less than 8192 bytes present", [](TestRun& o) { o.status.receivedLength = 8191; }, false},
      {"last segment past its end", [](TestRun& o) { o.run.plan()[3].pos = kLength + 1; }, false},
      {"table not contiguous", [](TestRun& o) { o.run.plan()[2].end = 740000; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = running();
    c.change(*o);
    clock_.advance(10000);
    o->run.figures().countBytes(8192);
    tick(*o);
    EXPECT_EQ(recordOf(target()).has_value(), c.written);
    o->run.targetFile().close();
    std::filesystem::remove(path_);
  }
}

// Counts the writebacks started on a file.
class WritebackCount final : public platform::FileObserver {
 public:
  uint32_t before(platform::FileOp op) noexcept override {
    if (op == platform::FileOp::kWriteback) ++count;
    return 0;
  }
  std::atomic<int> count{0};
};

// Every job, whether it keeps a record or not, has its data written out
// once a second of the run, so the flush before its success finds little
// left to wait for.
TEST_F(RunningRecord, EveryJobStartsItsWritebackOnceASecond) {
  struct Case {
    const char* name;
    std::function<void(TestRun&)> change;
  };
  const Case cases[] = {
      {"keeps a running record", [](TestRun&) {}},
      {"resume off", [](TestRun& o) { o.run.targetFile().forgoKeeping(); }},
      {"single stream", [](TestRun& o) { o.run.mode().setSingleStream(1); }},
      {"length unknown", [](TestRun& o) { o.status.contentLength = 0; }},
  };
  struct Step {
    uint32_t advanceMs;
    int writebacks;  // started so far
  };
  constexpr Step kSteps[] = {{999, 0}, {1, 1}, {500, 1}, {499, 1}, {1, 2}, {3000, 3}, {0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = running();
    c.change(*o);
    WritebackCount seen;
    o->run.targetFile().handle()->watchWith(&seen);
    int index = 0;
    for (const Step& step : kSteps) {
      clock_.advance(step.advanceMs);
      transfer(*o, 8192);
      tick(*o);
      EXPECT_EQ(seen.count.load(), step.writebacks) << "step " << index;
      ++index;
    }
    o->run.targetFile().close();
    std::filesystem::remove(path_);
  }
}

TEST_F(RunningRecord, ClaimsStopShortOfTheHeldTail) {
  auto o = running();
  o->run.plan()[1].pos = 500000 + 7;     // ran past its end
  o->run.plan()[3].pos = kLength - 100;  // inside the held tail
  o->run.plan()[2].pos = 750000;         // complete
  clock_.advance(10000);
  o->run.figures().countBytes(1);
  tick(*o);
  const auto record = recordOf(target());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(target().size(), kLength);  // the record gave the file its full length
  const std::vector<resume::RecordEntry> expected = {
      {0, 250000, 100000, -1},
      {250000, 500000, 500000, -1},
      {500000, 750000, 750000, -1},
      {750000, kLength, kLength - kHeldTailBytes, -1}};
  EXPECT_TRUE(sameTable(*record, expected));
  for (const resume::RecordEntry& s : *record) EXPECT_EQ(s.owner, -1);
}

TEST_F(RunningRecord, TheNextJobResumesFromARecordTakenMidRun) {
  auto o = running();
  clock_.advance(10000);
  transfer(*o, 8192);
  tick(*o);
  // The killed process's file, as the next job finds it; the run goes on.
  const std::string copy = dir_.file("copy.bin");
  std::filesystem::copy_file(path_, copy);
  auto next = builder().filePath(copy).build();
  next->run.targetFile().adopt(
      platform::File::CreateFileA(copy.c_str(), platform::Disposition::kOpenAlways));
  ASSERT_NE(next->run.targetFile().handle(), nullptr);
  uint32_t resumed = 9;
  ASSERT_EQ(next->run.targetFile().readResumeRecord(resumed, next->run.mode(), next->run.mutex()),
            1u);
  ASSERT_EQ(resumed, 1u);
  EXPECT_EQ(next->run.mode().openConnections(), 4u);
  EXPECT_EQ(next->run.plan()[0].pos, 100000u + 8192);
  EXPECT_EQ(next->run.plan()[3].pos, 850000u);
  EXPECT_EQ(next->status.receivedLength.load(), 400000u + 8192);
  EXPECT_EQ(next->status.resumedLength.load(), 400000u + 8192);
}

// Data for the last kHeldTailBytes stays off the disk while a record may be
// there, and reaches the file once the file is complete.
TEST_F(RunningRecord, TailDataWaitsForTheCompleteFile) {
  auto o = running();
  const Bytes content = patternBytes(kLength, 77);
  const uint64_t from = kLength - 4096;
  o->run.plan()[3].pos = from;
  receive(*o, 3, Bytes(content.begin() + static_cast<long>(from), content.end()));
  ASSERT_EQ(o->run.plan()[3].pos, kLength);
  EXPECT_TRUE(o->run.targetFile().tailHeld());
  // Everything before the held tail is on disk, nothing of the tail.
  Bytes onDisk = target();
  ASSERT_EQ(onDisk.size(), kLength - kHeldTailBytes);
  EXPECT_TRUE(std::equal(onDisk.begin() + static_cast<long>(from), onDisk.end(),
                         content.begin() + static_cast<long>(from)));

  clock_.advance(10000);
  tick(*o);
  const auto record = recordOf(target());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)[3].pos, kLength - kHeldTailBytes);

  // The rest of the file arrives; completion puts the tail over the record.
  for (uint32_t i = 0; i < 3; ++i) {
    Segment& s = o->run.plan()[i];
    s.pos = s.start;
    receive(*o, i,
            Bytes(content.begin() + static_cast<long>(s.start),
                  content.begin() + static_cast<long>(s.end)));
  }
  ASSERT_TRUE(
      o->run.targetFile().handle()->SetFilePointerEx(750000, platform::kFileBegin, nullptr));
  uint32_t done = 0;
  ASSERT_TRUE(o->run.targetFile().handle()->WriteFile(content.data() + 750000,
                                                      static_cast<uint32_t>(from - 750000), &done));
  EXPECT_TRUE(o->run.completeJob());
  EXPECT_EQ(o->status.code(), 0);
  EXPECT_FALSE(o->run.targetFile().tailHeld());
  EXPECT_EQ(target(), content);
}

// A failed run's record is the one it always was: the held bytes go down
// first, then the record lands on the tail as before.
TEST_F(RunningRecord, FailedRunLeavesTheSameFileAsWithoutHolding) {
  const Bytes data = patternBytes(3000, 5);
  const auto endAfterTail = [&](bool hold) {
    auto o = running();
    if (!hold) o->run.targetFile().forgoKeeping();  // nothing is held while writing
    o->run.plan()[3].pos = kLength - data.size();
    receive(*o, 3, data);
    EXPECT_EQ(!o->run.targetFile().tailHeld(), !hold);
    o->run.targetFile().setMayBeKept(true);
    o->status.recordCode(ZN_ERR_CANCELLED);
    EXPECT_FALSE(o->run.endRun());
    EXPECT_EQ(o->run.targetFile().trailerWritten(), 1u);
    EXPECT_FALSE(o->run.targetFile().tailHeld());
    o->run.targetFile().close();
    Bytes file = target();
    std::filesystem::remove(path_);
    return file;
  };
  const Bytes held = endAfterTail(true);
  const Bytes direct = endAfterTail(false);
  ASSERT_EQ(held.size(), kLength);
  EXPECT_EQ(held, direct);
  const auto record = recordOf(held);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)[3].pos, kLength - resume::recordBytes(4));
  // The held data below the record is on disk.
  const size_t below = kLength - resume::recordBytes(4) - (kLength - data.size());
  EXPECT_TRUE(std::equal(held.end() - static_cast<long>(data.size()),
                         held.end() - static_cast<long>(resume::recordBytes(4)), data.begin()));
  EXPECT_GT(below, 0u);
}

TEST_F(RunningRecord, CuttingTheFileDropsHeldBytesBeyondTheCut) {
  auto o = running();
  const Bytes data = patternBytes(kHeldTailBytes, 9);
  o->run.plan()[3].pos = kLength - kHeldTailBytes;
  receive(*o, 3, data);
  ASSERT_EQ(o->run.targetFile().truncateFile(kLength - 100), 1u);
  ASSERT_TRUE(o->run.targetFile().flushHeldTail(true));
  const Bytes file = target();
  ASSERT_EQ(file.size(), kLength - 100);
  EXPECT_TRUE(
      std::equal(file.end() - static_cast<long>(kHeldTailBytes - 100), file.end(), data.begin()));
  ASSERT_EQ(o->run.targetFile().truncateFile(0), 1u);
  EXPECT_FALSE(o->run.targetFile().tailHeld());
}

}  // namespace
}  // namespace zebnet::testing
