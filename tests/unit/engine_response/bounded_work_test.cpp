// Work a job does again: an answer clears its server's failures only when it
// carries its segment beyond where earlier answers reached; a single stream
// that starts over after a failure pauses first; a job whose servers keep
// delivering the same bytes again ends; and a run that starts over from byte
// 0 takes its length from the new answer.  The loop cases run the event loop
// on the fake client and the fake clock.
#include <algorithm>
#include <string>

#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

constexpr uint32_t kPauseMs = 5000;
constexpr uint64_t kMiB = 1 << 20;

class BoundedWorkTest : public ResponseTest {
 protected:
  // The job's runs are on one connection unless a case says otherwise.
  [[nodiscard]] RunBuilder builder() override { return ResponseTest::builder().connections(1); }
  void prepare() override {
    ResponseTest::prepare();
    obj.run.setStopEvent(platform::Event::create());
    ASSERT_TRUE(obj.run.stopEvent());
  }

  // A run on one connection over a file of `length` bytes, as the loop
  // keeps it.
  void oneStream(uint64_t length) {
    obj.run.mode().setSingleStream(1);
    obj.run.mode().setOpenConnections(1);
    obj.status.contentLength = length;
    obj.run.plan()[0] = Segment{0, length, 0, -1};
  }

  // Starts the single stream over from byte 0 and runs the loop to its end;
  // the loop's result, and the fake time it took.
  struct Outcome {
    bool succeeded;
    uint32_t elapsedMs;
  };
  Outcome restartAndRun() {
    const uint32_t before = clock.GetTickCount();
    const bool issued = obj.run.restartSingleStream();
    const bool succeeded = issued && obj.run.eventLoop();
    return {succeeded, clock.GetTickCount() - before};
  }

  // An answer announcing `announced` bytes (0: no Content-Length) whose body
  // is the first `sent` bytes of the file.
  static RawAnswer cutAnswer(uint64_t announced, uint64_t sent) {
    RawAnswer r{.body = pattern(sent), .chunk = 64 << 10};
    if (announced != 0) r.headers = {{"Content-Length", std::to_string(announced)}};
    return r;
  }
};

// ---- failures cleared only by progress -------------------------------------

TEST_F(BoundedWorkTest, FailuresClearOnlyWhenAnAnswerGoesBeyondTheFurthestPosition) {
  struct Case {
    const char* name;
    uint64_t reachBefore;  // furthest position earlier answers carried segment 0 to
    uint64_t segmentEnd;
    size_t body;  // bytes of the answer, all buffered at once
    uint32_t result;
    uint32_t failuresAfter;  // 3 before
    uint64_t redelivered;
    uint64_t reachAfter;
  };
  constexpr uint64_t kBig = 65536;
  const Case kCases[] = {
      {"first answer of the job", 0, kBig, 16384, kResultReading, 0, 0, 16384},
      {"again up to the furthest position", 16384, kBig, 16384, kResultReading, 3, 16384, 16384},
      {"again, still below it", 40000, kBig, 16384, kResultReading, 3, 16384, 40000},
      {"again, then beyond it", 8192, kBig, 16384, kResultReading, 0, 8192, 16384},
      {"again, then a short end", 16384, kBig, 16384 - 5, kResultServerFailure, 4, 16384 - 5,
       16384},
      {"again, to the segment's end", 16384, 16384, 16384, kResultSegmentDone, 3, 16384, 16384},
  };
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    oneStream(c.segmentEnd);
    setFailures(obj.run.mirrors(), 0, 3);
    obj.run.plan()[0].reach = c.reachBefore;
    obj.run.redelivery().clear();
    const size_t total = c.result == kResultReading ? kBig : c.body;
    send(0, 0, RawAnswer{.body = pattern(total), .initial = c.body});
    EXPECT_EQ(complete(0), c.result);
    EXPECT_EQ(obj.run.plan()[0].pos, c.body);
    EXPECT_EQ(obj.run.mirrors()[0].failures(), c.failuresAfter);
    EXPECT_EQ(obj.run.redelivery().redelivered(), c.redelivered);
    EXPECT_EQ(obj.run.plan()[0].reach, c.reachAfter);
    obj.run.requests().closeSlot(0);
  }
}

TEST_F(BoundedWorkTest, AServerCuttingEveryAnswerIsGivenUpAtItsRetryLimit) {
  // Each answer delivers the same first half again and ends short.  (A
  // later answer would be whole: a run that never gives the server up ends
  // with that, after many requests.)
  constexpr uint64_t kLength = 256 << 10;
  addServer();
  obj.run.mode().setScaledRetryLimit(3);
  http.setHandler([&](const FakeNetRequest& request) {
    if (request.seq >= 30) return cutAnswer(kLength, kLength);
    return cutAnswer(kLength, kLength / 2);
  });
  oneStream(kLength);
  const Outcome out = restartAndRun();
  EXPECT_FALSE(out.succeeded);
  EXPECT_EQ(http.requestCount(), 3u);
  EXPECT_EQ(obj.run.mirrors()[0].failures(), 3u);
  EXPECT_EQ(obj.run.mirrors()[0].disabled(), 1u);
  EXPECT_EQ(obj.status.code(), ZN_ERR_SHORT_DATA);
  // Every failure is followed by the pause, the last one too (the server is
  // found out of use only when the restart asks for it).
  EXPECT_EQ(clock.waits(), 0u);
  EXPECT_EQ(out.elapsedMs, 3 * kPauseMs);
}

// ---- the pause before starting over ----------------------------------------

TEST_F(BoundedWorkTest, OnlyRestartsAfterAFailureOrARefusedResumePause) {
  struct Case {
    const char* name;
    uint32_t result;
    uint32_t singleStream;
    uint32_t pausedMs;
    // The new request waits for the pause while the loop goes on: with
    // several connections the others keep running meanwhile.
    bool deferred;
  };
  constexpr Case kCases[] = {
      {"single stream, server failure", kResultServerFailure, 1, kPauseMs, false},
      {"single stream, credentials to send", kResultCredentialsRetry, 1, kPauseMs, false},
      {"several connections, server failure", kResultServerFailure, 0, 0, true},
      {"several connections, credentials to send", kResultCredentialsRetry, 0, 0, true},
      {"falling back to a single stream", kResultSingleStream, 0, 0, false},
      {"resumed run starting over", kResultRestartMulti, 0, kPauseMs, false},
  };
  addServer();
  http.respondAlways(cutAnswer(4096, 4096));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    oneStream(4096);
    obj.run.mode().setSingleStream(c.singleStream);
    const size_t requestsBefore = http.requestCount();
    const uint32_t before = clock.GetTickCount();
    uint32_t done = 0;
    EXPECT_TRUE(obj.run.actOnResult(c.result, 0, 0, done));
    EXPECT_EQ(clock.GetTickCount() - before, c.pausedMs);
    EXPECT_EQ(obj.run.retryPause().deferred(0), c.deferred);
    if (c.deferred) {
      EXPECT_EQ(http.requestCount(), requestsBefore);
      clock.advance(kPauseMs - 1);
      EXPECT_TRUE(obj.run.retryPause().issueDueRequests(obj.run.readClock()));
      EXPECT_EQ(http.requestCount(), requestsBefore);
      clock.advance(1);
      EXPECT_TRUE(obj.run.retryPause().issueDueRequests(obj.run.readClock()));
    }
    // The new request asks from byte 0 in every case.
    ASSERT_EQ(http.requestCount(), requestsBefore + 1);
    EXPECT_EQ(addedHeader(http.request(requestsBefore), "Range"), "");
    obj.run.requests().closeSlot(0);
  }
}

// ---- the bound on fetching the same bytes again ----------------------------

TEST_F(BoundedWorkTest, ServersDeliveringTheSameBytesAgainEndTheJob) {
  // Answer k ends after (k + 1) * 2 MiB of a 16 MiB file: every answer makes
  // progress (so no failure limit is reached) and fetches again all that
  // the one before had.  The bound is 2 * 16 MiB: after the seventh answer
  // 42 MiB have come twice.  Without it the eighth answer would finish.
  constexpr uint64_t kLength = 16 * kMiB;
  addServer();
  obj.run.mode().setScaledRetryLimit(3);
  http.setHandler([&](const FakeNetRequest& request) {
    const uint64_t sent = std::min<uint64_t>((request.seq + 1) * 2 * kMiB, kLength);
    return cutAnswer(kLength, sent);
  });
  oneStream(kLength);
  const Outcome out = restartAndRun();
  EXPECT_FALSE(out.succeeded);
  // The job ends with what cut every answer, not as one that received more
  // than the file holds.
  EXPECT_EQ(obj.status.code(), ZN_ERR_SHORT_DATA);
  EXPECT_EQ(message(), expectedText(diag::Msg::kShortData, ZN_ERR_SHORT_DATA));
  EXPECT_EQ(http.requestCount(), 7u);
  EXPECT_EQ(obj.run.mirrors()[0].disabled(), 0u);
}

struct BoundCase {
  const char* name;
  uint64_t length;    // the file's known length (0: none)
  uint64_t furthest;  // the furthest position reached
  uint64_t bound;
};

constexpr BoundCase kBoundCases[] = {
    {"small file: the floor", 1000, 1000, 32 * kMiB},
    {"large file: twice its length", 100 * kMiB, 10 * kMiB, 200 * kMiB},
    {"no length: the furthest position", 0, 40 * kMiB, 80 * kMiB},
    {"no length, little reached: the floor", 0, 5, 32 * kMiB},
};

TEST_F(BoundedWorkTest, TheBoundIsTwiceTheLengthAndAtLeast32MiB) {
  addServer();
  obj.run.slots()[0].server = 0;
  for (const BoundCase& c : kBoundCases) {
    SCOPED_TRACE(c.name);
    obj.status.contentLength = c.length;
    obj.run.plan()[3].reach = c.furthest;
    obj.status.succeed();
    obj.run.redelivery().setRedelivered(c.bound);
    EXPECT_TRUE(obj.run.redelivery().within(obj.run.plan(), obj.run.slots()[0].server));
    EXPECT_EQ(obj.status.code(), 0);
    obj.run.redelivery().setRedelivered(c.bound + 1);
    EXPECT_FALSE(obj.run.redelivery().within(obj.run.plan(), obj.run.slots()[0].server));
    EXPECT_EQ(obj.status.code(), ZN_ERR_TOO_MUCH_DATA);
  }
}

// ---- a restart from byte 0 measures the new answer -------------------------

// A resumed run over a file of kFile bytes whose server ignores ranges and
// says nothing of them: the run falls back to one stream from byte 0, and
// each answer from byte 0 is `answer`.
TEST_F(BoundedWorkTest, AResumedRunThatStartsOverMeasuresTheNewAnswer) {
  constexpr uint64_t kFile = 256 << 10;
  struct Case {
    const char* name;
    uint64_t expected;  // the host's expected length (0: none)
    uint64_t announced;
    uint64_t sent;
    int32_t error;    // 0: success
    size_t requests;  // the ranged one, then those from byte 0
  };
  // A failing server is given up at the third failure.
  const Case kCases[] = {
      {"cut short of its length", 0, kFile, kFile / 2, ZN_ERR_SHORT_DATA, 4},
      {"cut, without a length", 0, 0, kFile / 2, ZN_ERR_SHORT_DATA, 4},
      {"the file has changed: its new length", 0, kFile / 4, kFile / 4, 0, 2},
      {"not the length the host expects", kFile, kFile / 4, kFile / 4, ZN_ERR_LENGTH, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case a new job on the same server.
    restart([&](RunBuilder& b) { b.connections(2).expectedLength(c.expected); });
    addServer();
    obj.run.mode().setScaledRetryLimit(3);
    http.setHandler([&](const FakeNetRequest& request) {
      if (!addedHeader(request, "Range").empty()) return cutAnswer(kFile, kFile);
      return cutAnswer(c.announced, c.sent);
    });
    // As the record left it: two segments, each half done.
    obj.run.mode().setSingleStream(0);
    obj.run.targetFile().setResumed(1);
    obj.run.mode().setOpenConnections(2);
    obj.status.contentLength = kFile;
    obj.run.mode().setAwaitingFirstResponse(1);
    obj.run.plan()[0] = Segment{0, kFile / 2, kFile / 4, -1};
    obj.run.plan()[1] = Segment{kFile / 2, kFile, 3 * kFile / 4, -1};
    const size_t requestsBefore = http.requestCount();
    ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
    const bool succeeded = obj.run.eventLoop();
    EXPECT_EQ(succeeded, c.error == 0);
    EXPECT_EQ(obj.status.code(), c.error);
    EXPECT_EQ(obj.run.mode().singleStream(), 1u);
    EXPECT_EQ(http.requestCount() - requestsBefore, c.requests);
    if (c.error == 0) {
      EXPECT_EQ(obj.status.contentLength, c.announced);
      EXPECT_EQ(fileBytes(), pattern(c.sent));
    }
  }
}

}  // namespace
}  // namespace zebnet::testing
