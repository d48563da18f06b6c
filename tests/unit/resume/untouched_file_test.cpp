// With resume on, an existing target file is the host's data until a server
// has answered well: neither the rejection of its record, nor a restart, nor
// the record of a failed run may cut or rewrite it before then.  A cut asked
// for meanwhile is made when the first answer is accepted, before any of its
// bytes is written.  (Whole jobs, the cleanup included:
// unit/job/untouched_file_job_test.cpp.)

#include "support/record_fixture.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kLength = 1000000;

// The state of a run stopped half-way, as the record at its end would see it.
void stoppedRun(TestRun& object) {
  object.run.mode().setOpenConnections(2);
  object.status.contentLength = kLength;
  object.status.receivedLength = 400000;
  object.run.plan()[0] = Segment{0, 500000, 300000, 0};
  object.run.plan()[1] = Segment{500000, kLength, 600000, 1};
  object.status.recordCode(-5);
}

TEST_F(RecordTest, BeforeAnAnswerNoRecordOperationChangesTheFile) {
  struct Case {
    const char* name;
    const char* objectTag;
    uint64_t shortFile;  // non-zero: a file of this many pattern bytes, no record
    bool recordKept;     // the record is valid for the job
  };
  constexpr Case kCases[] = {
      {"valid record", "job-1", 0, true},
      {"record of another tag", "job-2", 0, false},
      {"complete file without a record", "job-1", kLength, false},
      {"file too short for a record", "job-1", 5000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto object = makeObject(c.objectTag);
    const Bytes before =
        c.shortFile != 0 ? patternBytes(c.shortFile, 5) : craftPartialFile(RecordShape{});
    openExistingTarget(*object, before);

    uint32_t resumed = 9;
    ASSERT_EQ(
        object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
        1u);
    EXPECT_EQ(resumed, c.recordKept ? 1u : 0u);
    EXPECT_EQ(object->run.targetFile().cutPending(), !c.recordKept);  // the rejection's cut waits
    EXPECT_EQ(object->run.targetFile().truncateFile(0), 1u);          // a restart's cut waits too
    EXPECT_TRUE(object->run.targetFile().cutPending());
    stoppedRun(*object);
    EXPECT_FALSE(object->run.keepsRunningRecord());
    EXPECT_EQ(object->run.targetFile().writeResumeRecord(object->run.mode().openConnections(),
                                                         object->run.mode().singleStream() != 0),
              0u);  // no record over the one that is there
    object->run.targetFile().forgoKeeping();
    EXPECT_EQ(object->run.targetFile().writeResumeRecord(object->run.mode().openConnections(),
                                                         object->run.mode().singleStream() != 0),
              0u);  // and no cut for a run that keeps none
    EXPECT_EQ(target(), before);

    // The first answer accepted: the waiting cut is made, and later ones at once.
    ASSERT_TRUE(object->run.targetFile().allowFileChanges());
    EXPECT_TRUE(object->run.targetFile().mayChange());
    EXPECT_FALSE(object->run.targetFile().cutPending());
    EXPECT_EQ(targetSize(), 0u);
    ASSERT_EQ(object->run.targetFile().truncateFile(700), 1u);
    EXPECT_EQ(targetSize(), 700u);
    object->run.targetFile().close();
  }
}

TEST_F(RecordTest, AValidRecordThatIsKeptIsNotCutWhenTheAnswerComes) {
  auto object = makeObject("job-1");
  const Bytes before = craftPartialFile(RecordShape{});
  openExistingTarget(*object, before);
  uint32_t resumed = 0;
  ASSERT_EQ(
      object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
      1u);
  ASSERT_EQ(resumed, 1u);
  ASSERT_TRUE(object->run.targetFile().allowFileChanges());
  object->run.targetFile().close();
  EXPECT_EQ(target(), before);
}

}  // namespace
}  // namespace zebnet::testing
