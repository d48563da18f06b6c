// Reading the resume record at the start of a run: a valid record restores
// the segments and the lengths; anything else, however close to valid, is no
// record: the file is cut to 0 and the run starts afresh.
#include "support/record_fixture.h"

namespace zebnet::testing {
namespace {

// Runs readResumeRecord against crafted files and checks its return value, the resumed flag, the
// run's state and the file's size. freshRun puts marker values into the object, craftPartialFile
// turns a RecordShape, altered per case, into the file's bytes, and openTarget hands that file to
// the run. A restored record replaces the markers, while a refused one leaves them in place and
// the file empty. Both outcomes return 1, so resumed is what tells them apart. Other tests pass a
// written record on to a second job and check truncateFile.
constexpr uint64_t kLength = 1000000;

// State the per-run reset leaves; a rejected record must not touch it.
void freshRun(TestRun& object) {
  object.run.mode().setOpenConnections(5);
  object.status.contentLength = 123;
  object.status.receivedLength = 0;
  object.status.resumedLength = 0;
  for (auto& s : object.run.plan()) s = Segment{7, 8, 7, 3};
}

void expectFreshRunUntouched(const TestRun& object) {
  EXPECT_EQ(object.run.mode().openConnections(), 5u);
  EXPECT_EQ(object.status.contentLength, 123u);
  EXPECT_EQ(object.status.receivedLength, 0u);
  EXPECT_EQ(object.status.resumedLength, 0u);
  for (const auto& s : object.run.plan()) {
    EXPECT_EQ(s.start, 7u);
    EXPECT_EQ(s.owner, 3);
  }
}

// Builds contiguous pieces of 16384 bytes with pos at start, so nothing counts as received. The
// last piece starts at 147456 and its end is moved to length, because a table must reach the end
// of the file; length therefore has to be above 147456.
std::vector<resume::RecordEntry> tenEntries(uint64_t length) {
  std::vector<resume::RecordEntry> out;
  for (uint64_t i = 0; i < 10; ++i)
    out.push_back(resume::RecordEntry{i * 16384, (i + 1) * 16384, i * 16384, -1});
  out.back().end = length;
  return out;
}

TEST_F(RecordTest, ValidRecordRestoresTheRun) {
  auto object = makeObject("job-1");
  freshRun(*object);
  const Bytes file = craftPartialFile(RecordShape{});
  openTarget(*object, file);
  uint32_t resumed = 7;
  ASSERT_EQ(
      object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
      1u);
  EXPECT_EQ(resumed, 1u);
  EXPECT_EQ(object->run.mode().openConnections(), 2u);
  EXPECT_EQ(object->status.contentLength, kLength);
  EXPECT_EQ(object->status.receivedLength, 400000u);
  EXPECT_EQ(object->status.resumedLength, 400000u);
  const Segment want[2] = {{0, 500000, 300000, -1}, {500000, kLength, 600000, -1}};
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(object->run.plan()[i].start, want[i].start);
    EXPECT_EQ(object->run.plan()[i].end, want[i].end);
    EXPECT_EQ(object->run.plan()[i].pos, want[i].pos);
    EXPECT_EQ(object->run.plan()[i].owner, -1);
  }
  EXPECT_EQ(object->run.plan()[2].start, 7u);  // beyond the count: as it was
  object->run.targetFile().close();
  EXPECT_EQ(target(), file);  // reading changes nothing in the file
}

TEST_F(RecordTest, WriteThenReadRoundTrip) {
  auto writer = makeObject("round");
  writer->run.mode().setOpenConnections(2);
  writer->status.contentLength = kLength;
  writer->status.receivedLength = 400000;
  writer->run.plan()[0] = Segment{0, 500000, 300000, 0};
  writer->run.plan()[1] = Segment{500000, kLength, 600000, 1};
  openTarget(*writer, patternBytes(600000));
  ASSERT_EQ(writer->run.targetFile().writeResumeRecord(writer->run.mode().openConnections(),
                                                       writer->run.mode().singleStream() != 0),
            1u);
  writer->run.targetFile().close();  // lets the next job take the file
  ASSERT_EQ(targetSize(), kLength);

  auto reader = makeObject("round");
  freshRun(*reader);
  reader->run.targetFile().adopt(
      platform::File::CreateFileA(path_.c_str(), platform::Disposition::kOpenAlways));
  ASSERT_NE(reader->run.targetFile().handle(), nullptr);
  uint32_t resumed = 0;
  ASSERT_EQ(
      reader->run.targetFile().readResumeRecord(resumed, reader->run.mode(), reader->run.mutex()),
      1u);
  EXPECT_EQ(resumed, 1u);
  EXPECT_EQ(reader->run.mode().openConnections(), 2u);
  EXPECT_EQ(reader->status.contentLength, kLength);
  EXPECT_EQ(reader->status.receivedLength, 400000u);
  EXPECT_EQ(reader->status.resumedLength, 400000u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(reader->run.plan()[i].start, writer->run.plan()[i].start);
    EXPECT_EQ(reader->run.plan()[i].end, writer->run.plan()[i].end);
    EXPECT_EQ(reader->run.plan()[i].pos, writer->run.plan()[i].pos);
    EXPECT_EQ(reader->run.plan()[i].owner, -1);
  }
}

TEST_F(RecordTest, AcceptedRecords) {
  struct Case {
    const char* name;
    const char* objectTag;
    void (*change)(RecordShape&);
    uint32_t count;
    uint64_t received;
  };
  constexpr Case kCases[] = {
      {"ten entries", "job-1", [](RecordShape& s) { s.entries = tenEntries(kLength); }, 10, 0},
      {"empty tags on both sides", "", [](RecordShape& s) { s.tag.clear(); }, 2, 400000},
      {"smallest file", "job-1",
       [](RecordShape& s) {
         s.fileLength = 8192;
         s.entries = {{0, 8192, 8192 - 316, -1}};
       },
       1, 8192 - 316},
      {"first complete", "job-1",
       [](RecordShape& s) {
         s.entries = {{0, 500000, 500000, -1}, {500000, kLength, 500000, -1}};
       },
       2, 500000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordShape shape;
    c.change(shape);
    auto object = makeObject(c.objectTag);
    freshRun(*object);
    openTarget(*object, craftPartialFile(shape));
    uint32_t resumed = 0;
    ASSERT_EQ(
        object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
        1u);
    EXPECT_EQ(resumed, 1u);
    EXPECT_EQ(object->run.mode().openConnections(), c.count);
    EXPECT_EQ(object->status.contentLength, shape.fileLength);
    EXPECT_EQ(object->status.receivedLength, c.received);
    EXPECT_EQ(object->status.resumedLength, c.received);
    object->run.targetFile().close();
    EXPECT_EQ(targetSize(), shape.fileLength);
  }
}

TEST_F(RecordTest, RejectedRecordsCutTheFileAndStartAfresh) {
  struct Case {
    const char* name;
    const char* objectTag;
    void (*change)(RecordShape&);
  };
  constexpr Case kCases[] = {
      {"wrong magic", "job-1", [](RecordShape& s) { s.magic = 0x4C5A4658; }},
      {"length field differs", "job-1",
       [](RecordShape& s) {
         s.overrideLength = true;
         s.lengthField = kLength + 1;
       }},
      {"bytes appended after the record", "job-1", [](RecordShape& s) { s.appended = 1; }},
      {"count 0", "job-1",
       [](RecordShape& s) {
         s.overrideCount = true;
         s.countField = 0;
       }},
      {"count 11", "job-1",
       [](RecordShape& s) {
         s.overrideCount = true;
         s.countField = 11;
       }},
      {"count differs from the table", "job-1",
       [](RecordShape& s) {
         s.overrideCount = true;
         s.countField = 1;
       }},
      {"digest", "job-1", [](RecordShape& s) { s.corruptDigest = true; }},
      {"other tag", "job-2", [](RecordShape&) {}},
      {"tag prefix", "job-", [](RecordShape&) {}},
      {"empty record tag", "job-1", [](RecordShape& s) { s.tag.clear(); }},
      {"empty job tag", "", [](RecordShape&) {}},
      {"gap between entries", "job-1", [](RecordShape& s) { s.entries[1].start = 500001; }},
      {"not from byte 0", "job-1",
       [](RecordShape& s) { s.entries[0].start = s.entries[0].pos = 1; }},
      {"last end short of the file", "job-1",
       [](RecordShape& s) { s.entries[1].end = kLength - 1; }},
      {"pos beyond end", "job-1", [](RecordShape& s) { s.entries[0].pos = 500001; }},
      {"pos before start", "job-1", [](RecordShape& s) { s.entries[1].pos = 499999; }},
      {"last complete", "job-1", [](RecordShape& s) { s.entries[1].pos = kLength; }},
      {"last pos into the record", "job-1",
       [](RecordShape& s) { s.entries[1].pos = kLength - 344 + 1; }},
      {"file of 8191 bytes", "job-1",
       [](RecordShape& s) {
         s.fileLength = 8191;
         s.entries = {{0, 8191, 0, -1}};
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordShape shape;
    c.change(shape);
    auto object = makeObject(c.objectTag);
    freshRun(*object);
    object->status.succeed();
    openTarget(*object, craftPartialFile(shape));
    uint32_t resumed = 9;
    ASSERT_EQ(
        object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
        1u);
    EXPECT_EQ(resumed, 0u);
    EXPECT_EQ(object->status.code(), 0);
    expectFreshRunUntouched(*object);
    object->run.targetFile().close();
    EXPECT_EQ(targetSize(), 0u);
  }
}

TEST_F(RecordTest, ResumeOffCutsEvenAValidRecord) {
  auto object = makeObject();
  freshRun(*object);
  object->run.targetFile().forgoKeeping();
  openTarget(*object, craftPartialFile(RecordShape{}));
  uint32_t resumed = 1;
  ASSERT_EQ(
      object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
      1u);
  EXPECT_EQ(resumed, 0u);
  expectFreshRunUntouched(*object);
  object->run.targetFile().close();
  EXPECT_EQ(targetSize(), 0u);
}

TEST_F(RecordTest, TruncateFileSetsTheLengthAndLeavesThePositionThere) {
  auto object = makeObject();
  openTarget(*object, patternBytes(50000));
  ASSERT_EQ(object->run.targetFile().truncateFile(20000), 1u);
  uint64_t pos = 0;
  ASSERT_TRUE(object->run.targetFile().handle()->SetFilePointerEx(0, platform::kFileCurrent, &pos));
  EXPECT_EQ(pos, 20000u);
  ASSERT_EQ(object->run.targetFile().truncateFile(70000), 1u);  // also extends
  object->run.targetFile().close();
  EXPECT_EQ(targetSize(), 70000u);
  EXPECT_EQ(object->run.targetFile().truncateFile(0), 1u);  // no file: nothing to do
}

}  // namespace
}  // namespace zebnet::testing
