// With resume on, an existing target file is the host's data until a server
// has answered well: neither the rejection of its record, nor a restart, nor
// the record of a failed run, nor the cleanup may cut, rewrite or delete it
// before then.  A cut asked for meanwhile is made when the first answer is
// accepted, before any of its bytes is written.
#include <atomic>
#include <functional>

#include "job/download_object.h"
#include "record_fixture.h"
#include "support/raw_answer.h"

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

// Whole jobs on the fake client and the fake clock (the restart pause of a
// resumed run passes at once) against an existing file with resume on.
class UntouchedFileJob : public RecordTest {
 protected:
  // Runs the job to its end and collects it; returns its error.
  int32_t runJob(const std::function<RawAnswer(const FakeNetRequest&)>& handler,
                 const char* tag = "job-1") {
    http_.setHandler(handler);
    ::DownloadObject object(engine::Environment{&clock_, &http_});
    DownParamEx b{};
    b.size = DOWNPARAMEX_SIZE_80;
    b.filePath = path_.c_str();
    b.urls = "http://mirror.example/f.bin";
    b.resume = 1;
    b.tag = tag;
    b.connections = 1;
    b.retryLimit = 2;
    EXPECT_EQ(object.startJob(&b, nullptr), 1);
    EXPECT_TRUE(object.waitAndCleanup(platform::kInfinite));
    return object.status.code();
  }
  static RawAnswer status(uint32_t code) {
    RawAnswer r;
    r.status = code;
    r.body = "no";
    return r;
  }
  static RawAnswer refusedConnection() {
    RawAnswer r;
    r.sendError = 12029;  // the connection could not be made
    return r;
  }
};

TEST_F(UntouchedFileJob, AJobThatFailsBeforeAGoodAnswerLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    bool record;      // else a complete file of kLength pattern bytes
    const char* tag;  // the job's tag
    RawAnswer first;
    RawAnswer later;
    int minRequests;  // proves the restart (and its cut) was asked for
  };
  const Case kCases[] = {
      {"complete file, mirror answers 404", false, "job-1", status(404), status(404), 1},
      {"record, 404 to the resumed range, then 404", true, "job-1", status(404), status(404), 2},
      {"record, 416 to the resumed range, then no connection", true, "job-1", status(416),
       refusedConnection(), 2},
      {"rejected record, no connection", true, "job-2", refusedConnection(), refusedConnection(),
       1},
      {"record, 500s until the server is given up", true, "job-1", status(500), status(500), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes before = c.record ? craftPartialFile(RecordShape{}) : patternBytes(kLength, 5);
    writeBytes(path_, before);
    std::atomic<int> n{0};
    const int32_t error = runJob(
        [&](const FakeNetRequest&) { return n.fetch_add(1) == 0 ? c.first : c.later; }, c.tag);
    EXPECT_NE(error, 0);
    EXPECT_GE(n.load(), c.minRequests);
    EXPECT_TRUE(std::filesystem::exists(path_));
    EXPECT_EQ(target(), before);  // bytes, length and record
  }
}

TEST_F(UntouchedFileJob, AGoodAnswerCutsTheFileAndTheRunStartsOver) {
  // A body shorter than the file that was there: only a cut makes the file
  // the served one.
  const std::string body(20000, 'b');
  RawAnswer good;
  good.status = 200;
  good.headers = {{"Content-Length", std::to_string(body.size())}};
  good.body = body;
  struct Case {
    const char* name;
    const char* tag;
    RawAnswer first;
  };
  const Case kCases[] = {
      {"rejected record", "job-2", good},
      {"record, 416 to the resumed range", "job-1", status(416)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeBytes(path_, craftPartialFile(RecordShape{}));
    std::atomic<int> n{0};
    const int32_t error =
        runJob([&](const FakeNetRequest&) { return n.fetch_add(1) == 0 ? c.first : good; }, c.tag);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(target(), Bytes(body.begin(), body.end()));
  }
}

}  // namespace
}  // namespace zebnet::testing
