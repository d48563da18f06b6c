// One pass of the event loop (Run::step), driven on the fake client and the
// fake clock: what a pass does with a completion, a stop and a time-out, and
// when it ends the run.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/response_fixture.h"
#include "support/supervision_times.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kLength = 65536;
constexpr size_t kFirst = 16384;  // body bytes buffered when the send completes

class StepTest : public ResponseTest {
 protected:
  void SetUp() override {
    ResponseTest::SetUp();
    readyForSteps();
    addServer();
  }
  // A job on one connection.
  [[nodiscard]] RunBuilder builder() override { return ResponseTest::builder().connections(1); }

  // A single stream over a file of `length` bytes that started now.
  void oneStream(uint64_t length) {
    obj.run.mode().setSingleStream(1);
    obj.run.mode().setOpenConnections(1);
    obj.status.contentLength = length;
    obj.run.plan()[0] = Segment{0, length, 0, -1};
    setStart(obj.run.supervision(), obj.run.nowSeconds());
    setSample(obj.run.supervision(), obj.run.supervision().times().start);
  }

  [[nodiscard]] std::vector<uint32_t> notified() const {
    std::vector<uint32_t> codes;
    for (const Seen& s : seen_) codes.push_back(s.code);
    return codes;
  }
};

TEST_F(StepTest, ACompletionWithDataRaisesNotification2AndTheRunGoesOn) {
  oneStream(kLength);
  send(0, 0, RawAnswer{.body = pattern(kLength), .initial = kFirst});

  EXPECT_EQ(obj.run.step(), std::nullopt);
  EXPECT_EQ(obj.status.receivedLength, kFirst);
  EXPECT_EQ(obj.run.plan()[0].pos, kFirst);
  EXPECT_EQ(notified(), std::vector<uint32_t>{ZN_NOTIFY_DATA});
  EXPECT_FALSE(obj.status.failed());
  EXPECT_EQ(obj.run.supervision().times().lastData, obj.run.nowSeconds());
  EXPECT_EQ(clock.waits(), 0u);  // the slot's event was found set
  EXPECT_EQ(fileBytes(), pattern(kFirst));
}

TEST_F(StepTest, APassThatFindsTheFileCompleteEndsWithSuccess) {
  oneStream(kFirst);
  send(0, 0, RawAnswer{.body = pattern(kFirst), .initial = kFirst});

  EXPECT_EQ(obj.run.step(), std::optional<bool>(true));
  EXPECT_FALSE(obj.status.failed());
  EXPECT_EQ(obj.status.receivedLength, kFirst);
  // The last bytes are reported before the run ends.
  EXPECT_EQ(notified(), std::vector<uint32_t>{ZN_NOTIFY_DATA});
  EXPECT_EQ(fileBytes(), pattern(kFirst));
}

TEST_F(StepTest, TheStopEventEndsTheRunAsStoppedByTheUser) {
  oneStream(kLength);
  obj.run.stopEvent()->Set();

  EXPECT_EQ(obj.run.step(), std::optional<bool>(false));
  EXPECT_EQ(obj.status.code(), ZN_ERR_CANCELLED);
  EXPECT_EQ(message(), expectedText(diag::Msg::kUserStopped, ZN_ERR_CANCELLED));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(StepTest, AHostAnsweringStopToNotification2EndsTheRunAsStopped) {
  oneStream(kLength);
  send(0, 0, RawAnswer{.body = pattern(kLength), .initial = kFirst});
  answer_ = 0;

  EXPECT_EQ(obj.run.step(), std::optional<bool>(false));
  EXPECT_EQ(obj.status.code(), ZN_ERR_CANCELLED);
  EXPECT_EQ(notified(), std::vector<uint32_t>{ZN_NOTIFY_DATA});
  // The bytes of the pass are counted before the run ends.
  EXPECT_EQ(obj.status.receivedLength, kFirst);
}

// A pass that wakes on its time-out judges the moment after the wait: the
// wait's five seconds count towards the stall limit.
TEST_F(StepTest, ATimedOutPassJudgesTheMomentAfterTheWait) {
  struct Case {
    uint32_t silenceBefore;  // seconds without data when the pass starts
    bool goesOn;
  };
  constexpr Case kCases[] = {{290, true}, {295, true}, {296, false}, {400, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.silenceBefore);
    clock.set(1'000'000);
    oneStream(kLength);
    obj.status.succeed();
    setLastData(obj.run.supervision(), obj.run.nowSeconds() - c.silenceBefore);
    const uint32_t waitsBefore = clock.waits();

    const std::optional<bool> ended = obj.run.step();
    EXPECT_EQ(clock.waits(), waitsBefore + 1);
    EXPECT_EQ(clock.GetTickCount(), 1'000'000u + kWaitSliceMs);
    if (c.goesOn) {
      EXPECT_EQ(ended, std::nullopt);
      EXPECT_FALSE(obj.status.failed());
    } else {
      EXPECT_EQ(ended, std::optional<bool>(false));
      EXPECT_EQ(obj.status.code(), ZN_ERR_STALLED);
    }
    EXPECT_TRUE(seen_.empty());
  }
}

// The loop is step() until the run ends: the same file and outcome as
// stepping by hand.
TEST_F(StepTest, TheLoopEndsWhereTheStepsEnd) {
  oneStream(kLength);
  send(0, 0, RawAnswer{.body = pattern(kLength), .initial = kFirst});

  EXPECT_TRUE(obj.run.eventLoop());
  EXPECT_FALSE(obj.status.failed());
  EXPECT_EQ(obj.status.receivedLength, kLength);
  EXPECT_EQ(fileBytes(), pattern(kLength));
  // One notification 2 per pass that brought data, nothing else.
  EXPECT_GE(seen_.size(), 2u);
  for (const Seen& s : seen_) EXPECT_EQ(s.code, ZN_NOTIFY_DATA);
}

// A single stream keeps no running record, yet its passes hand the data to
// the device once a second of the run, so the flush before its success
// waits for the last second's data only.
TEST_F(StepTest, PassesOfALongerTransferStartTheWritebackOnceASecond) {
  class WritebackCount final : public platform::FileObserver {
   public:
    uint32_t before(platform::FileOp op) noexcept override {
      if (op == platform::FileOp::kWriteback) ++count;
      return 0;
    }
    std::atomic<int> count{0};
  };
  constexpr uint64_t kLonger = 4 * kLength;
  oneStream(kLonger);
  obj.run.targetFile().restartCheckpoints(obj.run.readClock().ms, 0);
  WritebackCount seen;
  obj.run.targetFile().handle()->watchWith(&seen);
  send(0, 0, RawAnswer{.body = pattern(kLonger), .initial = kFirst});

  std::vector<int> counts;
  for (int pass = 0; pass < 8; ++pass) {
    ASSERT_EQ(obj.run.step(), std::nullopt) << "pass " << pass;
    (void)obj.run.targetFile().waitForWriter();
    counts.push_back(seen.count.load());
    clock.advance(400);
  }
  // Passes at 0, 400, ..., 2800 ms: due at 1200 and again at 2400.
  EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2}));
  EXPECT_LT(obj.status.receivedLength, kLonger);  // every pass brought data, none the end
}

}  // namespace
}  // namespace zebnet::testing
