// The event loop under a rate limit, on the fake client and the fake clock:
// the reads take what the pacer allows, a held slot is served when its turn
// comes, the loop sleeps on the clock meanwhile, and the connections share
// the limit.
#include <cstdint>
#include <optional>
#include <string>

#include "support/response_fixture.h"
#include "support/supervision_times.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kLimit = 65536;  // a 13107-byte bucket, turns at 6553 bytes

class PacedStepTest : public ResponseTest {
 protected:
  void prepare() override {
    ResponseTest::prepare();
    readyForSteps();
    addServer();
  }

  void startClock() {
    setStart(obj.run.supervision(), obj.run.nowSeconds());
    setSample(obj.run.supervision(), obj.run.supervision().times().start);
    startMs_ = clock.GetTickCount();
    obj.run.pacer().start(kLimit, startMs_);
  }

  [[nodiscard]] uint32_t elapsedMs() { return clock.GetTickCount() - startMs_; }

  uint32_t startMs_ = 0;
};

TEST_F(PacedStepTest, ASingleStreamTakesTheTimeTheLimitGivesIt) {
  constexpr uint64_t kLength = 10 * kLimit;
  obj.run.mode().setSingleStream(1);
  obj.run.mode().setOpenConnections(1);
  obj.status.contentLength = kLength;
  obj.run.plan()[0] = Segment{0, kLength, 0, -1};
  startClock();
  // The whole body is buffered at once: only the pacer holds it back.
  send(0, 0, RawAnswer{.body = pattern(kLength), .initial = kLength});

  // The first pass takes the full bucket and no more.
  ASSERT_EQ(obj.run.step(), std::nullopt);
  EXPECT_EQ(obj.status.receivedLength, obj.run.pacer().capacityBytes());
  EXPECT_EQ(elapsedMs(), 0u);
  EXPECT_TRUE(obj.run.pacer().holding());
  // The next waits for the quantum, on the clock: 6553 bytes at 64.2253
  // bytes per millisecond.
  ASSERT_EQ(obj.run.step(), std::nullopt);
  EXPECT_EQ(elapsedMs(), 103u);
  EXPECT_EQ(clock.waits(), 1u);

  uint32_t passes = 2;
  std::optional<bool> ended;
  while (!(ended = obj.run.step()) && passes < 10000) ++passes;
  ASSERT_EQ(ended, std::optional<bool>(true));
  EXPECT_EQ(fileBytes(), pattern(kLength));
  EXPECT_EQ(obj.status.receivedLength, kLength);
  // Everything past the first bucket at 98 % of the limit: exactly 10 s.
  EXPECT_GE(elapsedMs(), 10000u);
  EXPECT_LE(elapsedMs(), 10300u);
  // It slept about one wait per quantum, never spinning on short ones.
  const uint64_t turns = kLength / obj.run.pacer().quantumBytes();
  EXPECT_LE(clock.waits(), turns + 2);
  EXPECT_LE(passes, turns + 4);
}

// Two connections over a 2 MiB file at 16 KiB/s: after 70 s both are judged,
// each has about half of what arrived, and neither was replaced.
TEST_F(PacedStepTest, TwoConnectionsShareTheLimitAndStay) {
  constexpr uint64_t kTwoLimit = 16384;
  constexpr uint64_t kHalf = 1 << 20;
  constexpr uint64_t kTotal = 2 * kHalf;
  restart([](RunBuilder& b) { b.rateLimit(kTwoLimit); });
  obj.run.mode().setOpenConnections(2);
  obj.status.contentLength = kTotal;
  obj.run.plan()[0] = Segment{0, kHalf, 4096, -1};
  obj.run.plan()[1] = Segment{kHalf, kTotal, kHalf, -1};
  http.setHandler([](const FakeNetRequest& r) -> FakeNetResponse {
    const uint64_t from = r.spec.range ? r.spec.range->first : 0;
    const std::string length = std::to_string(kTotal - from);
    return RawAnswer{.status = 206,
                     .headers = {{"Accept-Ranges", "bytes"},
                                 {"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                       std::to_string(kTotal - 1) + "/" +
                                                       std::to_string(kTotal)},
                                 {"Content-Length", length}},
                     .body = pattern(kTotal - from, from),
                     .initial = kTotal - from};
  });
  setStart(obj.run.supervision(), obj.run.nowSeconds());
  setSample(obj.run.supervision(), obj.run.supervision().times().start);
  startMs_ = clock.GetTickCount();
  obj.run.pacer().start(kTwoLimit, startMs_);
  ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  ASSERT_TRUE(obj.run.requests().issueRequest(1, 1));

  uint32_t passes = 0;
  while (elapsedMs() < 70000 && passes < 100000) {
    ASSERT_EQ(obj.run.step(), std::nullopt) << obj.status.message();
    ++passes;
  }
  EXPECT_EQ(http.requestCount(), 2u);
  const uint64_t a = obj.run.slots()[0].bytes;
  const uint64_t b = obj.run.slots()[1].bytes;
  EXPECT_NE(obj.run.slots()[0].curSpeed, 0u);
  EXPECT_NE(obj.run.slots()[1].curSpeed, 0u);
  EXPECT_LE(a > b ? a - b : b - a, (a + b) / 20);
  // Never more than ten seconds of the limit per ten seconds, and close to it.
  EXPECT_LE(a + b, 7 * 10 * kTwoLimit);
  EXPECT_GE(a + b, 7 * 10 * kTwoLimit * 95 / 100);
  EXPECT_EQ(obj.status.receivedLength, a + b);
}

}  // namespace
}  // namespace zebnet::testing
