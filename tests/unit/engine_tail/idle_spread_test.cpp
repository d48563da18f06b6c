// Tail sharing over a slow link: how short a new segment may be for a stream
// expected to be slow, and that a connection of the run which idles is given
// a share of the last segment in any supervision pass, not only the pass
// that freed it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/supervision.h"
#include "engine/tail_sharing.h"
#include "support/engine_rig.h"
#include "support/supervision_times.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kU = 8192;
constexpr uint64_t kMiB = 1048576;
constexpr uint32_t kNowMs = 50000;
// What one connection gets over a lossy link with a long round trip.
constexpr uint32_t kLossy = 174080;
constexpr uint32_t kLossyPeak = 204800;

TEST(TailMinNewBytes, HalfASecondOfTheExpectedSpeedWithinItsBounds) {
  struct Case {
    uint32_t speed;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, engine::kSpreadMinNewBytes},
      {100000, engine::kSpreadMinNewBytes},
      {2 * 65536, 65536},
      {kLossyPeak, kLossyPeak / 2},
      {2 * 1048576, 1048576},
      {16 * 1048576, engine::kTailMinNewBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(engine::tailMinNewBytes(c.speed), c.expected);
  }
}

// 1.2 MiB left at a lossy link's speed: too short for a new segment of a
// whole MiB, so before this rule the owner finished it alone; a new stream
// expected at that speed takes the part where both finish together.
TEST(TailBoundary, ASlowLinkShortRemainderIsCutWhereBothFinishTogether) {
  const uint64_t pos = 4 * kMiB;
  const uint64_t end = pos + 1228800;
  const uint64_t b = engine::tailBoundary(pos, end, kLossy, kLossyPeak, kU);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(b % kU, 0u);
  EXPECT_GE(b, pos + kLossy);  // the owner keeps a second of its own speed
  EXPECT_LE(b + engine::tailMinNewBytes(kLossyPeak), end);
  // Both parts take about as long (within one unit of the exact share).
  const double ownerSeconds = static_cast<double>(b - pos) / kLossy;
  const double newSeconds = static_cast<double>(end - b) / kLossyPeak;
  EXPECT_NEAR(ownerSeconds, newSeconds, 2.0 * kU / kLossy);
  // A fast new stream still needs its whole MiB.
  const uint64_t shorter = pos + 1100000;
  EXPECT_NE(engine::tailBoundary(pos, shorter, kLossy, kLossyPeak, kU), 0u);
  EXPECT_EQ(engine::tailBoundary(pos, shorter, kLossy, 16 * 1048576, kU), 0u);
}

// One mirror over a lossy link.  Segment 0 is complete; segment 1 is owned by
// slot 1 with `left` bytes to go at kLossy.  Slot 0 has idled since its
// segment was done.  One early connection once ran at kOutlier, which no
// connection keeps up over such a link.
constexpr uint32_t kOutlier = 4 * 1048576;

class IdleSpreadRig : public EngineRig {
 public:
  // A run sharing tails unless `setup` says otherwise.
  explicit IdleSpreadRig(const Setup& setup = {})
      : EngineRig(1, [&](RunBuilder& b) {
          b.tailSharing();
          if (setup) setup(b);
        }) {
    clock.set(kNowMs);
    obj.run.mirrors().notePeakSpeed(0, kOutlier);
  }

  void setUp(uint64_t left, bool slotZeroUsed) {
    const uint64_t per = 8 * kMiB;
    obj.status.contentLength = 2 * per;
    obj.status.receivedLength = 2 * per - left;
    setStart(obj.run.supervision(), kNowMs / 1000 - 30);
    setSample(obj.run.supervision(), kNowMs / 1000 - 1);
    setSegments({seg(0, per, per, -1), seg(per, 2 * per, 2 * per - left, -1)});
    if (slotZeroUsed) {
      makeBusy(0, 0);
      obj.run.requests().closeSlot(0);
    }
    makeBusy(1, 1);
    ConnSlot& slot = obj.run.slots()[1];
    slot.startTime = slot.windowStart = kNowMs / 1000 - 2;
    slot.bytes = 2 * uint64_t{kLossy};
    obj.run.tailSharing().placeRate(
        1, engine::SlotRate{slot.requestId, kNowMs - 2000, 0, true, kLossy});
  }

  // A pass woken by no completion (a time-out).
  void pass() {
    int64_t tick = 0;
    uint32_t done = 0;
    ASSERT_TRUE(obj.run.supervision().superviseTick(obj.run.readClock(), -1, tick, done));
    EXPECT_EQ(done, 0u);
  }
};

TEST(IdleSpread, AnIdleConnectionOfTheRunTakesAShareOfTheLastSegment) {
  struct Case {
    const char* name;
    bool tailSharing;
    bool slotZeroUsed;
    bool digest;
    uint64_t left;
    bool shared;
  };
  const Case cases[] = {
      {"idle connection, slow remainder", true, true, false, 1228800, true},
      {"without tail sharing", false, true, false, 1228800, false},
      {"a slot the run never opened", true, false, false, 1228800, false},
      {"a job that takes a digest keeps its own rule", true, true, true, 1228800, false},
      {"too little left to pay", true, true, false, 196608, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdleSpreadRig rig([&](RunBuilder& b) { b.tailSharing(c.tailSharing).verifyMd5(c.digest); });
    TestRun& o = rig.obj;
    rig.setUp(c.left, c.slotZeroUsed);
    const size_t before = rig.http.requestCount();
    rig.pass();
    if (!c.shared) {
      EXPECT_EQ(rig.http.requestCount(), before);
      EXPECT_EQ(o.run.slots()[0].request.get(), nullptr);
      EXPECT_EQ(o.run.mode().openConnections(), 2u);
      continue;
    }
    ASSERT_EQ(rig.http.requestCount(), before + 1);
    ASSERT_EQ(o.run.mode().openConnections(), 3u);
    const uint64_t end = 16 * kMiB;
    const uint64_t b = o.run.plan()[2].start;
    // The new stream is expected at what the mirror's connections measure
    // now, not at its outlier: both parts take about as long.
    EXPECT_EQ(b, engine::tailBoundary(end - c.left, end, kLossy, kLossy, kU));
    EXPECT_NEAR(static_cast<double>(b), static_cast<double>(end - c.left / 2), 2.0 * kU);
    EXPECT_EQ(o.run.plan()[1].end, b);
    EXPECT_EQ(o.run.plan()[1].owner, 1);
    EXPECT_EQ(o.run.plan()[2].owner, 0);
    EXPECT_EQ(o.run.slots()[0].segment, 2);
    EXPECT_EQ(rangeLine(rig.http.request(before)), "Range: bytes=" + std::to_string(b) + "-\r\n");
    // The next pass finds nothing more worth cutting for the one idle slot.
    rig.pass();
    EXPECT_EQ(rig.http.requestCount(), before + 1);
  }
}

}  // namespace
}  // namespace zebnet::testing

namespace zebnet::testing {
namespace {

// A planned segment that lost its connection (nobody works on it) goes to an
// idle connection of the run at the next pass, before any tail is shared.
TEST(IdleSpread, APlannedSegmentNobodyWorksOnComesFirst) {
  IdleSpreadRig rig;
  TestRun& o = rig.obj;
  rig.setUp(1228800, true);
  const uint64_t per = 8 * kMiB;
  rig.setSegments({seg(0, per, per, -1), seg(per, 2 * per, 2 * per - 1228800, 1),
                   seg(2 * per, 3 * per, 2 * per + 4096, -1)});
  o.status.contentLength = 3 * per;
  const size_t before = rig.http.requestCount();
  rig.pass();
  ASSERT_EQ(rig.http.requestCount(), before + 1);
  EXPECT_EQ(o.run.mode().openConnections(), 3u);
  EXPECT_EQ(o.run.slots()[0].segment, 2);
  EXPECT_EQ(o.run.plan()[2].owner, 0);
  EXPECT_EQ(rangeLine(rig.http.request(before)),
            "Range: bytes=" + std::to_string(2 * per + 4096) + "-\r\n");
}

}  // namespace
}  // namespace zebnet::testing
