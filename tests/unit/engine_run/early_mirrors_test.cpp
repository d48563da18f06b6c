// Early mirrors (ZN_FLAG_EARLY_MIRRORS), driven pass by pass on the fake
// client and the fake clock: when the next mirror is asked while the first
// answer is awaited, which answer wins and what becomes of the others.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

using engine::kEarlyMirrorMs;

constexpr uint32_t kMirrors = 4;

// The answer of a good mirror to `r` for `file`: 206 with its Content-Range
// to a ranged request, else 200 with the whole file; the body comes in 8 KiB
// completions.
FakeNetResponse goodAnswer(const FakeNetRequest& r, const std::string& file) {
  RawAnswer a = answerAsAsked(r, file);
  a.initial = std::min<size_t>(8192, a.body.size());
  return a;
}

enum class Mirror { kSilent, kGood, kRefusing };

class EarlyMirrorsTest : public ResponseTest {
 protected:
  void prepare() override {
    ResponseTest::prepare();
    readyForSteps();
    addServers(kMirrors);
    obj.run.mirrors().setCount(inUse_);
  }
  void SetUp() override {
    ResponseTest::SetUp();
    http.setHandler([this](const FakeNetRequest& r) -> FakeNetResponse {
      const size_t m = static_cast<size_t>(r.target.port - 80);
      switch (mirrors_[m]) {
        case Mirror::kSilent:
          return RawAnswer{.silent = true};
        case Mirror::kRefusing:
          return RawAnswer{.status = 404, .headers = {{"Content-Length", "0"}}};
        case Mirror::kGood:
          break;
      }
      return goodAnswer(r, file_);
    });
  }

  // A fresh run over a file of `length` bytes with `connections`
  // connections whose first request (slot 0, segment 0, from `from`) goes
  // out now; nothing of the file is known but, from a resumed run, where
  // its data stops.
  void startRun(bool flag, uint32_t connections = 1, uint64_t length = 20000, uint64_t from = 0) {
    file_ = pattern(length);
    restart([&](RunBuilder& b) { b.earlyMirrors(flag).connections(connections); });
    obj.run.mode().setOpenConnections(connections);
    obj.run.resetRun(0);
    obj.run.mode().setAwaitingFirstResponse(1);
    if (from != 0) {
      obj.run.targetFile().setResumed(1);
      obj.status.contentLength = length;
      obj.run.plan()[0] = Segment{0, length, from, -1};
    }
    t0_ = clock.GetTickCount();
    ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  }

  [[nodiscard]] uint32_t elapsed() { return clock.GetTickCount() - t0_; }

  // Passes until `count` requests have gone out (at most `passes` passes).
  void stepUntilRequests(size_t count, int passes = 10) {
    for (int k = 0; k < passes && http.requestCount() < count; ++k) {
      ASSERT_EQ(obj.run.step(), std::nullopt);
    }
    ASSERT_EQ(http.requestCount(), count);
  }

  // With queued completions (manual mode): delivers them all before each
  // pass until the run ends; its outcome.
  bool runToTheEndDelivering() {
    for (int k = 0; k < 1000; ++k) {
      while (http.deliverNext()) {
      }
      if (const std::optional<bool> ended = obj.run.step()) return *ended;
    }
    ADD_FAILURE() << "the run did not end";
    return false;
  }

  [[nodiscard]] std::vector<uint32_t> notified() const {
    std::vector<uint32_t> codes;
    for (const Seen& s : seen_) codes.push_back(s.code);
    return codes;
  }

  void expectPassedOverOnce(uint32_t server) {
    SCOPED_TRACE(server);
    EXPECT_EQ(obj.run.mirrors()[server].skipOnce(), 1u);
    EXPECT_EQ(obj.run.mirrors()[server].failures(), 1u);
  }
  void expectUnpunished(uint32_t server) {
    SCOPED_TRACE(server);
    EXPECT_EQ(obj.run.mirrors()[server].skipOnce(), 0u);
    EXPECT_EQ(obj.run.mirrors()[server].failures(), 0u);
  }

  Mirror mirrors_[kMirrors] = {Mirror::kSilent, Mirror::kSilent, Mirror::kSilent, Mirror::kSilent};
  std::string file_;
  // The mirrors of the URL group in use (the first ones).
  uint32_t inUse_ = kMirrors;
  uint32_t t0_ = 0;
};

// ---- when the next mirror is asked ------------------------------------------

struct TimingCase {
  const char* name;
  bool flag;
  uint32_t mirrors;  // in the URL group, all silent
  uint64_t from;     // where the awaited segment stands
};

inline std::ostream& operator<<(std::ostream& out, const TimingCase& c) { return out << c.name; }

constexpr TimingCase kTimingCases[] = {
    {"withoutTheFlag", false, 4, 0},
    {"fourMirrors", true, 4, 0},
    {"twoMirrors", true, 2, 0},
    {"resumedFrom4096", true, 4, 4096},
};

class EarlyMirrorTiming : public EarlyMirrorsTest,
                          public ::testing::WithParamInterface<TimingCase> {};

// Nothing before 3 s; then the next mirror of the order on the next free
// slot, for the very bytes slot 0 asked for, and again after each further
// 3 s while a mirror not asked yet is left.  Without the flag one request
// stays out alone and the loop keeps its 5 s waits.
TEST_P(EarlyMirrorTiming, OneMoreMirrorAfterEachThreeSilentSeconds) {
  const TimingCase& c = GetParam();
  inUse_ = c.mirrors;
  startRun(c.flag, 1, 20000, c.from);

  clock.advance(kEarlyMirrorMs - 1);
  obj.run.earlyMirrors().tick(clock.GetTickCount());
  EXPECT_EQ(http.requestCount(), 1u);
  EXPECT_EQ(obj.run.earlyMirrors().waitMs(kWaitSliceMs), c.flag ? 1u : kWaitSliceMs);

  while (elapsed() < 15000) {
    ASSERT_EQ(obj.run.step(), std::nullopt);
    const uint32_t asked = c.flag ? std::min(elapsed() / kEarlyMirrorMs, c.mirrors - 1) : 0;
    ASSERT_EQ(http.requestCount(), 1u + asked) << "at " << elapsed() << " ms";
  }
  if (!c.flag) {
    EXPECT_EQ(elapsed() % kWaitSliceMs, kEarlyMirrorMs - 1);
  }

  const FakeNetRequest first = http.request(0);
  for (uint32_t k = 0; k < http.requestCount(); ++k) {
    SCOPED_TRACE(k);
    const ConnSlot& slot = obj.run.slots()[k];
    EXPECT_NE(slot.request, nullptr);
    EXPECT_EQ(slot.server, k);
    EXPECT_EQ(http.request(k).target.port, 80 + k);
    EXPECT_EQ(addedHeader(http.request(k), "Range"), addedHeader(first, "Range"));
    EXPECT_FALSE(http.request(k).closed);
    // Only slot 0 owns the segment.
    EXPECT_EQ(slot.segment, k == 0 ? 0 : -1);
  }
  EXPECT_EQ(addedHeader(first, "Range"), c.from == 0 ? "" : "bytes=4096-");
  EXPECT_EQ(obj.run.plan()[0].owner, 0);
  EXPECT_EQ(obj.run.slots().busyMask(), (1u << http.requestCount()) - 1);
  EXPECT_EQ(obj.run.mode().awaitingFirstResponse(), 1u);
  EXPECT_TRUE(seen_.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyMirrorTiming, ::testing::ValuesIn(kTimingCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- which answer wins -------------------------------------------------------

// Three silent mirrors ahead of a good one: the fourth, asked at 9 s, answers
// and becomes slot 0's request for segment 0, as if slot 0 had received it;
// the three silent requests are closed and their mirrors passed over once
// and counted one failure.  The rest of the run (its other connections too)
// goes on from there and the file is exact.
class EarlyMirrorWinner : public EarlyMirrorsTest,
                          public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EarlyMirrorWinner, TheFirstAcceptedHeadBecomesSlotZerosRequest) {
  const uint32_t connections = GetParam();
  mirrors_[3] = Mirror::kGood;
  const uint64_t length = connections == 1 ? 20000 : 3 * 65536;
  startRun(true, connections, length);
  stepUntilRequests(4);
  EXPECT_EQ(elapsed(), 3 * kEarlyMirrorMs);

  ASSERT_EQ(obj.run.step(), std::nullopt);  // slot 3's head, read on as slot 0's
  const ConnSlot& zero = obj.run.slots()[0];
  ASSERT_NE(zero.request, nullptr);
  EXPECT_EQ(zero.server, 3u);
  EXPECT_EQ(zero.requestId, 4u);
  EXPECT_TRUE(zero.headAccepted());
  EXPECT_EQ(zero.segment, 0);
  EXPECT_EQ(obj.run.plan()[0].owner, 0);
  EXPECT_EQ(obj.run.plan()[0].pos, 8192u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(http.request(k).closed) << k;
  EXPECT_FALSE(http.request(3).closed);
  for (uint32_t k = connections; k < 4; ++k) {
    if (k == 0) continue;
    EXPECT_EQ(obj.run.slots()[k].request, nullptr) << k;
    EXPECT_EQ(obj.run.slots()[k].segment, -1) << k;
  }
  for (uint32_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(obj.run.mirrors()[m].failures(), 1u);
    // The choices for the other connections passed them over, which ends
    // the skip.
    EXPECT_EQ(obj.run.mirrors()[m].skipOnce(), connections == 1 ? 1u : 0u);
  }
  expectUnpunished(3);
  EXPECT_EQ(obj.status.contentLength.load(), length);
  EXPECT_EQ(obj.run.mode().awaitingFirstResponse(), 0u);
  EXPECT_EQ(notified(), (std::vector<uint32_t>{ZN_NOTIFY_CONNECTED, ZN_NOTIFY_DATA}));
  // The next completion of the moved request reaches slot 0, not slot 3.
  EXPECT_TRUE(obj.run.slots().event(0)->isSet());
  EXPECT_FALSE(obj.run.slots().event(3)->isSet());

  EXPECT_TRUE(obj.run.eventLoop());
  EXPECT_FALSE(obj.status.failed());
  EXPECT_EQ(fileBytes(), file_);
  // Every later request went to the mirror that answered.
  for (uint32_t k = 4; k < http.requestCount(); ++k) {
    EXPECT_EQ(http.request(k).target.port, 83) << k;
  }
  EXPECT_EQ(http.requestCount(), 4u + (connections - 1));
}

INSTANTIATE_TEST_SUITE_P(Connections, EarlyMirrorWinner, ::testing::Values(1u, 3u));

// Slot 0's own answer, coming after an early mirror was asked, wins as it
// always has: the early request is closed and its mirror passed over once.
TEST_F(EarlyMirrorsTest, SlotZerosOwnLateAnswerClosesTheEarlyRequest) {
  http.setManual(true);
  mirrors_[0] = Mirror::kGood;
  startRun(true);
  stepUntilRequests(2);  // slot 0's head still queued
  ASSERT_TRUE(http.deliverNext());

  ASSERT_EQ(obj.run.step(), std::nullopt);
  EXPECT_EQ(obj.run.slots()[0].server, 0u);
  EXPECT_EQ(obj.run.slots()[0].requestId, 1u);
  EXPECT_TRUE(http.request(1).closed);
  EXPECT_EQ(obj.run.slots()[1].request, nullptr);
  expectPassedOverOnce(1);
  expectUnpunished(0);

  EXPECT_TRUE(runToTheEndDelivering());
  EXPECT_EQ(fileBytes(), file_);
  EXPECT_EQ(http.requestCount(), 2u);
}

// Two early answers in before a pass: the first served wins, the other's
// request is closed and its head never examined.
TEST_F(EarlyMirrorsTest, ASecondEarlyAnswerIsNeverServed) {
  http.setManual(true);
  mirrors_[1] = mirrors_[2] = Mirror::kGood;
  startRun(true);
  stepUntilRequests(3);
  ASSERT_TRUE(http.deliverNext());
  ASSERT_TRUE(http.deliverNext());
  ASSERT_EQ(http.queuedCompletions(), 0u);

  ASSERT_EQ(obj.run.step(), std::nullopt);
  const uint32_t winner = obj.run.slots()[0].server;
  ASSERT_TRUE(winner == 1 || winner == 2) << winner;
  const uint32_t other = 3 - winner;
  EXPECT_TRUE(http.request(other).closed);
  EXPECT_EQ(obj.run.slots()[other].request, nullptr);
  EXPECT_FALSE(obj.run.slots().event(other)->isSet());
  expectPassedOverOnce(0);
  expectPassedOverOnce(other);

  EXPECT_TRUE(runToTheEndDelivering());
  EXPECT_EQ(fileBytes(), file_);
  EXPECT_EQ(obj.run.mirrors()[other].httpStatus(), 0u);
  EXPECT_EQ(obj.run.mirrors()[other].responses(), 0u);
  EXPECT_EQ(http.requestCount(), 3u);
}

// An early mirror that refuses is refused as any first answer is, and the
// run goes on with slot 0's request still out; nothing is asked in its place
// until the next 3 s are up.  A mirror that failed before the winner
// answered is not counted again.
TEST_F(EarlyMirrorsTest, AnEarlyRefusalIsAFailureAndTheWaitGoesOn) {
  mirrors_[1] = Mirror::kRefusing;
  mirrors_[2] = Mirror::kGood;
  startRun(true);
  stepUntilRequests(2);
  ASSERT_EQ(obj.run.step(), std::nullopt);  // the 404
  EXPECT_EQ(obj.run.mirrors()[1].disabled(), 1u);
  EXPECT_EQ(obj.run.slots()[1].request, nullptr);
  EXPECT_EQ(obj.run.slots()[1].segment, -1);
  EXPECT_EQ(obj.run.slots()[0].server, 0u);
  EXPECT_EQ(obj.run.plan()[0].owner, 0);
  EXPECT_EQ(notified(), std::vector<uint32_t>{ZN_NOTIFY_REFUSED});
  EXPECT_EQ(http.requestCount(), 2u);
  EXPECT_EQ(elapsed(), kEarlyMirrorMs);

  stepUntilRequests(3);
  EXPECT_EQ(elapsed(), 2 * kEarlyMirrorMs);
  EXPECT_EQ(obj.run.slots()[1].server, 2u);  // the freed slot, asked again
  EXPECT_TRUE(obj.run.eventLoop());
  EXPECT_EQ(fileBytes(), file_);
  expectPassedOverOnce(0);
  expectUnpunished(1);
  expectUnpunished(2);
}

}  // namespace
}  // namespace zebnet::testing
