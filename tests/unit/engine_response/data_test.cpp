// Data receipt: draining what the client has ready into the file at the
// segment's position, the end of a response, completion errors, read and
// file failures, and the counters each of them leaves.
#include <cerrno>
#include <string>

#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

// A single stream, whose responses need no length: the data path alone.
class DataTest : public ResponseTest {
 protected:
  void prepare() override {
    ResponseTest::prepare();
    obj.run.mode().setSingleStream(1);
  }
};

TEST_F(DataTest, DataLandsAtTheSegmentsPosition) {
  addServer();
  obj.run.mode().setSingleStream(0);
  twoSegments(100, 500);
  const std::string body = pattern(400, 100);
  send(1, 1,
       RawAnswer{.status = 206,
                 .headers = {{"Accept-Ranges", "bytes"},
                             {"Content-Range", "bytes 100-499/500"},
                             {"Content-Length", "400"}},
                 .body = body,
                 .chunk = 150});
  EXPECT_EQ(drain(1), kResultSegmentDone);
  EXPECT_EQ(written_, 400u);
  EXPECT_EQ(obj.run.plan()[1].pos, 500u);
  const std::string file = fileBytes();
  ASSERT_EQ(file.size(), 500u);
  EXPECT_EQ(file.substr(100), body);
  EXPECT_EQ(obj.run.mirrors()[0].bytes(), 400u);
  EXPECT_EQ(obj.run.figures().sessionBytes(), 400u);
  EXPECT_NE(obj.run.slots()[1].request.get(), nullptr);  // left open for the plan to settle
  EXPECT_EQ(obj.run.slots()[1].phase(), SlotPhase::kReading);
}

TEST_F(DataTest, OneCompletionDrainsEverythingReady) {
  addServer();
  obj.run.plan()[0] = Segment{0, 3 * 8192 + 5, 0, -1};
  const std::string body = pattern(3 * 8192 + 5);
  send(0, 0, RawAnswer{.body = body, .initial = body.size()});
  EXPECT_EQ(complete(0), kResultSegmentDone);
  EXPECT_EQ(written_, body.size());
  EXPECT_EQ(fileBytes(), body);
  EXPECT_EQ(obj.run.mirrors()[0].responses(), 1u);
  EXPECT_EQ(http.readCount(), 2);  // one view of it all, and the end
}

TEST_F(DataTest, EndedRequestOnlyReadsTheEndAgain) {
  addServer();
  obj.run.plan()[0] = Segment{0, 10, 0, -1};
  send(0, 0, RawAnswer{.body = pattern(10), .initial = 10});
  EXPECT_EQ(complete(0), kResultSegmentDone);
  const uint64_t before = written_;
  EXPECT_EQ(complete(0), kResultSegmentDone);
  EXPECT_EQ(written_, before);
  EXPECT_EQ(obj.run.mirrors()[0].responses(), 2u);
}

TEST_F(DataTest, ResponseEndingShortOfTheSegmentFails) {
  struct Case {
    size_t body;
    uint32_t result;
  };
  constexpr Case kCases[] = {
      {8191, kResultServerFailure}, {8192, kResultSegmentDone}, {8193, kResultSegmentDone}};
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    obj.run.plan()[0] = Segment{0, 8192, 0, -1};
    setFailures(obj.run.mirrors(), 0, 0);
    obj.status.succeed();
    written_ = 0;
    send(0, 0, RawAnswer{.body = pattern(c.body)});
    EXPECT_EQ(drain(0), c.result);
    EXPECT_EQ(written_, c.body);  // what came stays in the file and is counted
    EXPECT_EQ(obj.run.plan()[0].pos, c.body);
    if (c.result == kResultServerFailure) {
      EXPECT_EQ(obj.status.code(), ZN_ERR_SHORT_DATA);
      EXPECT_EQ(message(), expectedText(diag::Msg::kShortData, ZN_ERR_SHORT_DATA));
      EXPECT_EQ(obj.run.mirrors()[0].failures(), 1u);
      EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
    } else {
      EXPECT_EQ(obj.status.code(), 0);
      EXPECT_EQ(obj.run.mirrors()[0].failures(), 0u);
      EXPECT_NE(obj.run.slots()[0].request.get(), nullptr);
    }
  }
}

TEST_F(DataTest, ShortEndAtTheRetryLimitTakesTheServerOut) {
  struct Case {
    const char* name;
    uint64_t reachBefore;  // how far earlier answers had carried the segment
    uint32_t failuresBefore, failuresAfter, disabled;
  };
  constexpr Case kCases[] = {
      // Data came, but only bytes delivered before: a short end is no
      // success, nothing is forgiven.
      {"the same bytes again", 50, 0, 1, 0},
      {"the same bytes again, at the limit", 50, 1, 2, 1},
      // Bytes beyond any earlier answer's reach, all in the one completion
      // that also ended the body: the failures before are cleared as for an
      // answer whose bytes came in several, and the short end is counted.
      {"new bytes, then the end", 0, 1, 1, 0},
  };
  addServer();
  obj.run.mode().setScaledRetryLimit(2);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    restartMirrors(obj.run.mirrors());
    setFailures(obj.run.mirrors(), 0, c.failuresBefore);
    obj.run.plan()[0] = Segment{0, 100, 0, -1};
    obj.run.plan()[0].reach = c.reachBefore;
    send(0, 0, RawAnswer{.body = pattern(50), .initial = 50});
    EXPECT_EQ(complete(0), kResultServerFailure);
    EXPECT_EQ(obj.run.mirrors()[0].failures(), c.failuresAfter);
    EXPECT_EQ(obj.run.mirrors()[0].disabled(), c.disabled);
  }
}

TEST_F(DataTest, FailuresAreForgivenOnlyWhenDataWasWritten) {
  addServer();
  setFailures(obj.run.mirrors(), 0, 5);
  obj.run.plan()[0] = Segment{0, 3 * 8192, 0, -1};
  send(0, 0, RawAnswer{.body = pattern(3 * 8192)});
  EXPECT_EQ(complete(0), kResultReading);  // headers checked, nothing buffered yet
  EXPECT_EQ(written_, 0u);
  EXPECT_EQ(obj.run.mirrors()[0].failures(), 5u);
  EXPECT_EQ(complete(0), kResultReading);  // one chunk, then pending
  EXPECT_EQ(written_, 8192u);
  EXPECT_EQ(obj.run.mirrors()[0].failures(), 0u);
}

TEST_F(DataTest, CompletionErrorIsCountedAgainstTheServer) {
  struct Case {
    uint32_t failuresBefore;
    uint32_t disabled;
  };
  constexpr Case kCases[] = {{0, 0}, {18, 0}, {19, 1}};
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failuresBefore);
    restartMirrors(obj.run.mirrors());
    setFailures(obj.run.mirrors(), 0, c.failuresBefore);
    send(0, 0, RawAnswer{.sendError = net::kErrorCannotConnect});
    EXPECT_EQ(complete(0), kResultServerFailure);
    EXPECT_EQ(obj.status.code(), static_cast<int32_t>(net::kErrorCannotConnect));
    EXPECT_EQ(message(), expectedText(diag::Msg::kDownloadFailed, 1, 1,
                                      static_cast<int32_t>(net::kErrorCannotConnect)));
    EXPECT_EQ(obj.run.mirrors()[0].lastError(), net::kErrorCannotConnect);
    EXPECT_EQ(obj.run.mirrors()[0].failures(), c.failuresBefore + 1);
    EXPECT_EQ(obj.run.mirrors()[0].disabled(), c.disabled);
    EXPECT_EQ(obj.run.mirrors()[0].skipOnce(), 0u);
    EXPECT_EQ(obj.run.mirrors()[0].responses(), 0u);
    EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
  }
}

TEST_F(DataTest, TimeoutOnASlowLinkSkipsTheServerInsteadOfDroppingIt) {
  struct Case {
    uint32_t maxSpeed;
    uint32_t skipOnce, disabled;
  };
  constexpr Case kCases[] = {{50000, 1, 0}, {20000, 0, 1}};
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.maxSpeed);
    restartMirrors(obj.run.mirrors());
    setFailures(obj.run.mirrors(), 0, kDefaultRetryLimit - 1);
    measuredSpeeds(obj.run.mirrors(), 0, kNoMeasurement, c.maxSpeed);
    http.setManual(true);
    send(0, 0, RawAnswer{.sendError = net::kErrorTimeout});
    clock.advance(30000);
    obj.run.slots()[0].avgSpeed = 1000;
    ASSERT_TRUE(http.deliverNext());
    EXPECT_EQ(complete(0), kResultServerFailure);
    EXPECT_EQ(obj.run.mirrors()[0].failures(), kDefaultRetryLimit);  // counted all the same
    EXPECT_EQ(obj.run.mirrors()[0].skipOnce(), c.skipOnce);
    EXPECT_EQ(obj.run.mirrors()[0].disabled(), c.disabled);
  }
}

TEST_F(DataTest, CompletionBeforeTheHeadIsCounted) {
  addServer();
  http.setManual(true);  // the send's completion is held back: no head yet
  send(0, 0, RawAnswer{});
  obj.run.slots()[0].asyncError = 0;
  EXPECT_EQ(complete(0), kResultServerFailure);
  EXPECT_EQ(obj.status.code(), static_cast<int32_t>(net::kErrorIncorrectHandleState));
  EXPECT_EQ(message(), expectedText(diag::Msg::kStatusQueryFailed, 1, 1,
                                    static_cast<int32_t>(net::kErrorIncorrectHandleState)));
  EXPECT_EQ(obj.run.mirrors()[0].lastError(), net::kErrorIncorrectHandleState);
  EXPECT_EQ(obj.run.mirrors()[0].failures(), 1u);
}

TEST_F(DataTest, FailedReadKeepsWhatWasWritten) {
  addServer();
  obj.run.plan()[0] = Segment{0, 1000, 0, -1};
  send(0, 0,
       RawAnswer{.body = pattern(600), .initial = 600, .readError = net::kErrorConnectionReset});
  EXPECT_EQ(complete(0), kResultServerFailure);
  EXPECT_EQ(written_, 600u);
  EXPECT_EQ(obj.run.plan()[0].pos, 600u);
  EXPECT_EQ(fileBytes(), pattern(600));
  EXPECT_EQ(obj.status.code(), static_cast<int32_t>(net::kErrorConnectionReset));
  EXPECT_EQ(message(), expectedText(diag::Msg::kReadFailed, 1, 1,
                                    static_cast<int32_t>(net::kErrorConnectionReset)));
  EXPECT_EQ(obj.run.mirrors()[0].lastError(), net::kErrorConnectionReset);
  EXPECT_EQ(obj.run.mirrors()[0].failures(), 1u);
  EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
}

TEST_F(DataTest, StalledResponseStaysReading) {
  addServer();
  obj.run.plan()[0] = Segment{0, 1000, 0, -1};
  send(0, 0, RawAnswer{.body = pattern(100), .initial = 100, .stallAfterBody = true});
  obj.run.slots().event(0)->Reset();  // the send's completion, served now
  EXPECT_EQ(complete(0), kResultReading);
  EXPECT_EQ(written_, 100u);
  EXPECT_FALSE(obj.run.slots().event(0)->isSet());  // nothing more comes
}

TEST_F(DataTest, WriteFailureIsALocalFailureWithThePath) {
  restart([](RunBuilder& b) { b.filePath("/dev/full"); });
  addServer();
  obj.run.targetFile().close();
  openTarget("/dev/full", platform::Disposition::kOpenAlways);
  obj.run.plan()[0] = Segment{0, 100, 0, -1};
  send(0, 0, RawAnswer{.body = pattern(100), .initial = 100});
  EXPECT_EQ(complete(0), kResultLocalFailure);
  EXPECT_EQ(obj.status.code(), ENOSPC);
  EXPECT_EQ(message(), expectedText(diag::Msg::kWriteFailed, "/dev/full", ENOSPC));
  EXPECT_EQ(written_, 100u);  // the attempt is counted
  EXPECT_EQ(obj.run.plan()[0].pos, 0u);
  EXPECT_EQ(obj.run.mirrors()[0].failures(), 0u);
  EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
}

TEST_F(DataTest, WriteMessageNamesTheWholePath) {
  restart([](RunBuilder& b) { b.filePath(std::string(kFilePathMax, 'x')); });
  addServer();
  Segment segment{0, 10, 0, -1};
  obj.run.targetFile().close();
  openTarget("/dev/full", platform::Disposition::kOpenAlways);
  uint64_t bytes = 0;
  EXPECT_FALSE(obj.run.responses().writeReceived("0123456789", 10, segment, &bytes));
  EXPECT_EQ(bytes, 10u);
  const std::string expected =
      expectedText(diag::Msg::kWriteFailed, obj.run.spec().filePath, ENOSPC);
  EXPECT_EQ(message(), expected);
}

TEST_F(DataTest, NothingToWriteIsNoWrite) {
  Segment segment{0, 10, 3, -1};
  uint64_t bytes = 4;
  EXPECT_TRUE(obj.run.responses().writeReceived("", 0, segment, &bytes));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(segment.pos, 3u);
}

TEST_F(DataTest, PositioningFailureIsALocalFailureWithThePath) {
  addServer();
  obj.run.plan()[0] = Segment{0, ~0ull, 1ull << 63, -1};
  send(0, 0, RawAnswer{.status = 206, .headers = {{"Content-Length", "10"}}, .body = "x"});
  obj.run.slots()[0].acceptHead();  // data of a request already examined
  EXPECT_EQ(complete(0), kResultLocalFailure);
  EXPECT_EQ(obj.status.code(), EINVAL);
  EXPECT_EQ(message(), expectedText(diag::Msg::kSeekFailed, path_.c_str(), EINVAL));
  EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
}

TEST_F(DataTest, SlotWithoutARequestIsIdle) {
  obj.run.slots()[0].segment = -1;
  EXPECT_EQ(complete(0), kResultIdle);
  EXPECT_EQ(written_, 0u);
}

TEST_F(DataTest, FirstCompletionOfTheRunMarksTheFirstResponseTime) {
  addServer();
  clock.set(123456);
  obj.run.figures().setStart(700);
  send(0, 0, RawAnswer{.sendError = net::kErrorCannotConnect});
  (void)complete(0);
  EXPECT_EQ(obj.run.figures().firstDataTick(), 1234u);
  clock.set(200000);
  send(0, 0, RawAnswer{});
  (void)complete(0);
  EXPECT_EQ(obj.run.figures().firstDataTick(), 1234u);
}

}  // namespace
}  // namespace zebnet::testing
