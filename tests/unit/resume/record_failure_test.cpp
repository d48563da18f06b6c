// Failures of the file calls: the operation reports the system's code and
// the text naming the step and the path.  A FIFO refuses every positioning
// call; /dev/full accepts positions but refuses writes and set-end.
#include <sys/stat.h>

#include <cerrno>

#include "platform/last_error.h"
#include "support/record_fixture.h"

namespace zebnet::testing {
namespace {

class RecordFailureTest : public RecordTest {
 protected:
  // A fresh run in place of the object's, for a job on `path` (its start
  // value naming `named`, else the path), with `path` opened as its file;
  // false, for the test to skip, when the system does not let it open
  // (e.g. another process holds the lock on /dev/full).
  bool openSpecial(TestRun& object, const std::string& path, const std::string& named = {}) {
    builder().filePath(named.empty() ? path : named).rebuild(object);
    object.run.targetFile().adopt(
        platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways));
    return object.run.targetFile().handle() != nullptr;
  }
  std::string fifo() {
    const std::string path = dir_.file("pipe");
    if (::mkfifo(path.c_str(), 0600) != 0) return {};
    return path;
  }
};

TEST_F(RecordFailureTest, ReadRecordPositioningFailure) {
  auto object = makeObject();
  const std::string path = fifo();
  if (path.empty() || !openSpecial(*object, path)) GTEST_SKIP() << "no FIFO";
  uint32_t resumed = 5;
  EXPECT_EQ(
      object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
      0u);
  EXPECT_EQ(resumed, 0u);
  EXPECT_EQ(object->status.code(), ESPIPE);
  EXPECT_EQ(std::string(object->status.message()),
            expectedText(diag::Msg::kSeekEndFailed, path.c_str(), ESPIPE));
}

TEST_F(RecordFailureTest, TruncatePositioningFailure) {
  auto object = makeObject();
  const std::string path = fifo();
  if (path.empty() || !openSpecial(*object, path)) GTEST_SKIP() << "no FIFO";
  EXPECT_EQ(object->run.targetFile().truncateFile(0), 0u);
  EXPECT_EQ(object->status.code(), ESPIPE);
  EXPECT_EQ(std::string(object->status.message()),
            expectedText(diag::Msg::kSeekEndFailed, path.c_str(), ESPIPE));
}

TEST_F(RecordFailureTest, WriteRecordFailureEndsWithTheCutError) {
  // The record cannot be written and the file cannot be cut: the cut's
  // error replaces the job's.
  auto object = makeObject();
  if (!openSpecial(*object, "/dev/full")) GTEST_SKIP() << "/dev/full not available";
  object->run.mode().setOpenConnections(1);
  object->status.contentLength = 100000;
  object->status.receivedLength = 50000;
  object->run.plan()[0] = Segment{0, 100000, 50000, 0};
  object->status.recordCode(-5);
  EXPECT_EQ(object->run.targetFile().writeResumeRecord(object->run.mode().openConnections(),
                                                       object->run.mode().singleStream() != 0),
            0u);
  EXPECT_EQ(object->status.code(), EINVAL);
  EXPECT_EQ(std::string(object->status.message()),
            expectedText(diag::Msg::kTruncateFailed, "/dev/full", EINVAL));
}

TEST_F(RecordFailureTest, RejectedRecordWhoseCutFails) {
  auto object = makeObject();
  if (!openSpecial(*object, "/dev/full")) GTEST_SKIP() << "/dev/full not available";
  uint32_t resumed = 5;
  // Size 0: no record; cutting a device fails.
  EXPECT_EQ(
      object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
      0u);
  EXPECT_EQ(resumed, 0u);
  EXPECT_EQ(object->status.code(), EINVAL);
  EXPECT_EQ(std::string(object->status.message()),
            expectedText(diag::Msg::kTruncateFailed, "/dev/full", EINVAL));
}

TEST_F(RecordFailureTest, ReadRecordWithoutAFile) {
  auto object = makeObject();
  uint32_t resumed = 5;
  EXPECT_EQ(
      object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex()),
      0u);
  EXPECT_EQ(resumed, 0u);
  EXPECT_EQ(object->status.code(), static_cast<int32_t>(platform::kErrorInvalidHandle));
  EXPECT_EQ(std::string(object->status.message()),
            expectedText(diag::Msg::kSeekEndFailed, object->run.spec().filePath,
                         static_cast<int>(platform::kErrorInvalidHandle)));
}

TEST_F(RecordFailureTest, LongPathIsBoundedInTheMessage) {
  auto object = makeObject();
  const std::string path = fifo();
  // The text holds the path; with the longest path it still fits the
  // 512-byte bound with its terminator.
  if (path.empty() || !openSpecial(*object, path, std::string(kFilePathMax, 'p'))) {
    GTEST_SKIP() << "no FIFO";
  }
  EXPECT_EQ(object->run.targetFile().truncateFile(0), 0u);
  EXPECT_LE(std::strlen(object->status.message()), kMessageMax);
  EXPECT_NE(std::string(object->status.message()).find(std::string(kFilePathMax, 'p')),
            std::string::npos);
}

}  // namespace
}  // namespace zebnet::testing
