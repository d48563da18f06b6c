// Writing the resume record at the end of a failed run: the exact bytes in
// the file's tail, the runs that leave no record, and the pull-back of a last
// segment that the record would overwrite.
#include "support/record_fixture.h"

namespace zebnet::testing {
namespace {

// Calls writeResumeRecord on stopped runs and inspects the file's tail, the segments in memory and
// the status code. stoppedRun sets up four connections with an error recorded, a test or case
// changes part of that, and openTarget supplies the data on disk. A return of 1 means that table
// and trailer now end a file of full length; 0 means no record, and a file still open is cut to 0.
// The job's error code must survive either outcome.
constexpr uint64_t kLength = 1000000;
// The plan of a 1 000 000-byte file over 4 connections (8192-byte units).
constexpr Segment kPlan[4] = {{0, 253952, 0, 0},
                              {253952, 507904, 253952, 1},
                              {507904, 761856, 507904, 2},
                              {761856, kLength, 761856, 3}};

// Low byte first on any machine: 1000000 in width 8 gives 40 42 0F and five zero bytes.
void appendLe(Bytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A run of 4 connections stopped after 25 000 bytes on each.
void stoppedRun(TestRun& object) {
  object.run.mode().setOpenConnections(4);
  object.status.contentLength = kLength;
  object.status.receivedLength = 100000;
  for (uint32_t i = 0; i < 4; ++i) {
    object.run.plan()[i] = kPlan[i];
    object.run.plan()[i].pos += 25000;
  }
  object.status.recordCode(-5);
}

TEST_F(RecordTest, StoppedRunLeavesTableAndTrailerInTheLastBytes) {
  auto object = makeObject("job-1");
  stoppedRun(*object);
  // What the connections wrote: up to the last segment's position.
  const Bytes written = patternBytes(761856 + 25000, 77);
  openTarget(*object, written);

  ASSERT_EQ(object->run.targetFile().writeResumeRecord(object->run.mode().openConnections(),
                                                       object->run.mode().singleStream() != 0),
            1u);
  EXPECT_EQ(object->status.code(), -5);  // the job's error stays
  object->run.targetFile().close();

  const Bytes file = target();
  ASSERT_EQ(file.size(), kLength);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), file.begin()));
  for (size_t i = written.size(); i < 999600; ++i) ASSERT_EQ(file[i], 0) << i;

  Bytes table;
  for (uint32_t i = 0; i < 4; ++i) {
    appendLe(table, kPlan[i].start, 8);
    appendLe(table, kPlan[i].end, 8);
    appendLe(table, kPlan[i].start + 25000, 8);
    appendLe(table, 0xFFFFFFFFu, 4);
  }
  ASSERT_EQ(table.size(), 112u);
  EXPECT_EQ(Bytes(file.begin() + 999600, file.begin() + 999712), table);

  Bytes trailer;
  appendLe(trailer, 4, 4);
  appendLe(trailer, kLength, 8);
  const char tag[] = "job-1";
  trailer.insert(trailer.end(), tag, tag + sizeof tag);
  trailer.resize(12 + 256, 0);
  const std::string tablePath = dir_.file("table.bin");
  writeBytes(tablePath, table);
  const std::string digestHex = md5sumOf(tablePath);
  for (size_t i = 0; i < 16; ++i) {
    trailer.push_back(static_cast<uint8_t>(std::stoul(digestHex.substr(2 * i, 2), nullptr, 16)));
  }
  trailer.insert(trailer.end(), {'Y', 'F', 'Z', 'L'});
  ASSERT_EQ(trailer.size(), 288u);
  EXPECT_EQ(Bytes(file.begin() + 999712, file.end()), trailer);

  // The segments in memory are those of the record.
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(object->run.plan()[i].owner, -1);
    EXPECT_EQ(object->run.plan()[i].pos, kPlan[i].start + 25000);
  }
  EXPECT_LE(object->run.plan()[3].pos, 999600u);
}

TEST_F(RecordTest, RunsThatLeaveNoRecordCutTheFile) {
  struct Case {
    const char* name;
    void (*change)(TestRun&);
  };
  constexpr Case kCases[] = {
      {"5000 bytes received", [](TestRun& o) { o.status.receivedLength = 5000; }},
      {"8191 received", [](TestRun& o) { o.status.receivedLength = 8191; }},
      {"received with the top bit", [](TestRun& o) { o.status.receivedLength = 1ull << 63; }},
      {"length 8191", [](TestRun& o) { o.status.contentLength = 8191; }},
      {"length 0", [](TestRun& o) { o.status.contentLength = 0; }},
      {"length with the top bit", [](TestRun& o) { o.status.contentLength = ~0ull; }},
      {"single stream", [](TestRun& o) { o.run.mode().setSingleStream(1); }},
      {"resume off", [](TestRun& o) { o.run.targetFile().forgoKeeping(); }},
      {"last pos beyond end", [](TestRun& o) { o.run.plan()[3].pos = kLength + 1; }},
      {"no segments", [](TestRun& o) { o.run.mode().setOpenConnections(0); }},
      // The record would lie in the previous segment's data.
      {"last segment shorter than the record",
       [](TestRun& o) {
         o.run.mode().setOpenConnections(2);
         o.run.plan()[0] = Segment{0, kLength - 200, 20000, 0};
         o.run.plan()[1] = Segment{kLength - 200, kLength, kLength - 200, 1};
       }},
      {"table not covering the file", [](TestRun& o) { o.run.plan()[3].end = kLength - 1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto object = makeObject();
    stoppedRun(*object);
    c.change(*object);
    openTarget(*object, patternBytes(300000));
    EXPECT_EQ(object->run.targetFile().writeResumeRecord(object->run.mode().openConnections(),
                                                         object->run.mode().singleStream() != 0),
              0u);
    EXPECT_EQ(object->status.code(), -5);
    object->run.targetFile().close();
    EXPECT_EQ(targetSize(), 0u);
  }
}

TEST_F(RecordTest, ClosedFileIsLeftAlone) {
  // After a failed digest check the file is closed and resume is off.
  auto object = makeObject();
  stoppedRun(*object);
  writeBytes(path_, patternBytes(kLength));
  object->run.targetFile().forgoKeeping();
  EXPECT_EQ(object->run.targetFile().writeResumeRecord(object->run.mode().openConnections(),
                                                       object->run.mode().singleStream() != 0),
            0u);
  EXPECT_EQ(object->status.code(), -5);
  EXPECT_EQ(targetSize(), kLength);
}

TEST_F(RecordTest, LastSegmentIsPulledBackOffTheRecord) {
  struct Case {
    uint64_t lastPos;
    uint64_t storedPos;
  };
  // 4 entries: the record takes the last 400 bytes.
  constexpr Case kCases[] = {
      {kLength, 999600},       {kLength - 1, 999600},   {kLength - 399, 999600},
      {kLength - 400, 999600}, {kLength - 401, 999599}, {761856, 761856},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lastPos);
    auto object = makeObject();
    stoppedRun(*object);
    object->run.plan()[3].pos = c.lastPos;
    openTarget(*object, patternBytes(kLength));
    ASSERT_EQ(object->run.targetFile().writeResumeRecord(object->run.mode().openConnections(),
                                                         object->run.mode().singleStream() != 0),
              1u);
    EXPECT_EQ(object->run.plan()[3].pos, c.storedPos);
    object->run.targetFile().close();
    const Bytes file = target();
    ASSERT_EQ(file.size(), kLength);
    const resume::RecordEntry stored = resume::decodeEntry(file.data() + 999600 + 3 * 28);
    EXPECT_EQ(stored.pos, c.storedPos);
  }
}

TEST_F(RecordTest, SegmentsThatRanPastTheirEndAreStoredComplete) {
  auto object = makeObject();
  stoppedRun(*object);
  object->run.plan()[1].pos = 600000;  // ran into segment 2
  openTarget(*object, patternBytes(kLength));
  ASSERT_EQ(object->run.targetFile().writeResumeRecord(object->run.mode().openConnections(),
                                                       object->run.mode().singleStream() != 0),
            1u);
  EXPECT_EQ(object->run.plan()[1].pos, kPlan[1].end);
  object->run.targetFile().close();
  const resume::RecordEntry stored = resume::decodeEntry(target().data() + 999600 + 28);
  EXPECT_EQ(stored.pos, kPlan[1].end);
}

}  // namespace
}  // namespace zebnet::testing
