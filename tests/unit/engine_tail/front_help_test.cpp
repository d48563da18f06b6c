// Tail sharing for a job that takes a digest as the file arrives: the
// growing plan, where a freed slot cuts the segment at the front, when it
// shares the tail as before, and that without the flag nothing changes.
#include <gtest/gtest.h>

#include <string>

#include "engine/segment_plan.h"
#include "engine/tail_sharing.h"
#include "support/engine_rig.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kU = 8192;
constexpr uint64_t kMiB = 1048576;
constexpr uint32_t kFast = 16 * 1048576;
constexpr uint32_t kSlow = 524288;
constexpr uint32_t kNowMs = 50000;

TEST(GrowingPlan, SegmentKIsKPlusOneSharesOfWholeUnits) {
  struct Case {
    const char* name;
    uint64_t length;
    uint32_t count;
    uint32_t planned;
    uint64_t share;  // 0: the equal plan
  };
  const Case cases[] = {
      // 1 + 2 + 3 + 4 = 10 shares of 100 MiB / 10 rounded down to a unit.
      {"four", 100 * kMiB, 4, 4, (100 * kMiB / 10) / kU * kU},
      {"ten", 1024 * kMiB, 10, 10, (1024 * kMiB / 55) / kU * kU},
      // A share below one unit: the equal plan instead.
      {"too small", 40 * kU, 10, 10, 0},
      {"one", 50 * kMiB, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::SegmentPlan growing;
    growing[0].pos = 12345;  // where the running connection stands
    ASSERT_EQ(growing.planGrowingSegments(c.length, c.count), c.planned);
    EXPECT_EQ(growing[0].start, 0u);
    EXPECT_EQ(growing[0].pos, 12345u);
    EXPECT_EQ(growing[c.planned - 1].end, c.length);
    if (c.share == 0) {
      engine::SegmentPlan equal;
      equal[0].pos = 12345;
      ASSERT_EQ(equal.planSegments(c.length, false, c.count), c.planned);
      for (uint32_t k = 0; k < c.planned; ++k) {
        EXPECT_EQ(growing[k].start, equal[k].start) << k;
        EXPECT_EQ(growing[k].end, equal[k].end) << k;
      }
      continue;
    }
    for (uint32_t k = 0; k < c.planned; ++k) {
      SCOPED_TRACE(k);
      if (k != 0) {
        EXPECT_EQ(growing[k].start, growing[k - 1].end);
        EXPECT_EQ(growing[k].pos, growing[k].start);
      }
      if (k + 1 < c.planned) {
        EXPECT_EQ(growing[k].end - growing[k].start, c.share * (k + 1));
      }
    }
  }
}

TEST(FrontBoundary, TheMiddleOnAUnitWithRoomForBoth) {
  struct Case {
    const char* name;
    uint64_t pos, end, expected;
  };
  const Case cases[] = {
      {"middle", 32 * kMiB + kMiB, 64 * kMiB, 48 * kMiB + kMiB / 2},
      {"middle rounded", 1000, 20 * kMiB, (1000 + (20 * kMiB - 1000) / 2 + kU / 2) / kU * kU},
      // The owner keeps what it may have in flight: 2 MiB.
      {"owner keeps 2 MiB", 0, 4 * kMiB, 2 * kMiB},
      {"too short", 0, 3 * kMiB - 1, 0},
      {"complete", 5 * kMiB, 5 * kMiB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::frontBoundary(c.pos, c.end, kU), c.expected);
  }
}

TEST(FrontBoundary, DownloadSlowerThanHashOnlyWhenBothAreKnown) {
  EXPECT_TRUE(engine::downloadSlowerThanHash(10 * kMiB, 1000, 100 * kMiB));
  EXPECT_FALSE(engine::downloadSlowerThanHash(200 * kMiB, 1000, 100 * kMiB));
  EXPECT_FALSE(engine::downloadSlowerThanHash(10 * kMiB, engine::kRateWindowMs - 1, 100 * kMiB));
  EXPECT_FALSE(engine::downloadSlowerThanHash(10 * kMiB, 1000, 0));
}

// Segment 0 complete; 1 at the front on the fast mirror with 31 MiB left; 2
// on the slow mirror with 63 MiB left, the one that would finish last.  Slot
// 0 is free.  The download has brought 66 MiB in the last second.
class FrontRig : public EngineRig {
 public:
  static constexpr uint64_t kPer = 32 * kMiB;
  // A run sharing tails, its start value as `setup` makes it.
  explicit FrontRig(const Setup& setup = {})
      : EngineRig(3, [&](RunBuilder& b) {
          b.tailSharing();
          if (setup) setup(b);
        }) {
    TestRun& o = obj;
    o.run.mirrors().notePeakSpeed(0, kFast);
    o.run.mirrors().notePeakSpeed(1, 4 * 1048576);
    o.run.mirrors().notePeakSpeed(2, kSlow);
    clock.set(kNowMs);
    o.run.figures().setStart((kNowMs - 1000) / 100);
    o.status.contentLength = 4 * kPer;
    o.status.receivedLength = 66 * kMiB;
    setSegments({seg(0, kPer, kPer, -1), seg(kPer, 2 * kPer, kPer + kMiB, -1),
                 seg(2 * kPer, 4 * kPer, 2 * kPer + kMiB, -1)});
    own(1, 1, 0, kFast);
    own(2, 2, 2, kSlow);
  }

  void own(uint32_t slot, uint32_t segment, uint32_t server, uint32_t rate) {
    // Every other server passed over once (a choice leaves no skip behind).
    for (uint32_t i = 0; i < 3; ++i) {
      if (i != server) obj.run.mirrors().skipOnce(i);
    }
    makeBusy(slot, segment);
    ASSERT_EQ(obj.run.slots()[slot].server, server);
    obj.run.tailSharing().placeRate(
        slot, engine::SlotRate{obj.run.slots()[slot].requestId, kNowMs - 2000, 0, true, rate});
    obj.run.slots()[slot].bytes = 2 * kMiB;
  }
};

TEST(FrontHelp, FreedSlotCutsTheSegmentAtTheFrontWhenTheDigestIsTheLimit) {
  struct Case {
    const char* name;
    bool md5;
    uint32_t digestKind;
    uint64_t hashRate;  // 0: not measured yet
    bool front;         // false: the tail of segment 2 is shared as without a digest
  };
  const Case cases[] = {
      {"MD5, hash slower than the download", true, ZN_DIGEST_NONE, 16 * kMiB, true},
      {"SHA-256, hash slower than the download", false, ZN_DIGEST_SHA256, 16 * kMiB, true},
      {"MD5, hash rate not known yet", true, ZN_DIGEST_NONE, 0, true},
      {"MD5, hash faster than the download", true, ZN_DIGEST_NONE, 1024 * kMiB, false},
      {"no digest", false, ZN_DIGEST_NONE, 16 * kMiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrontRig rig([&](RunBuilder& b) { b.verifyMd5(c.md5).digestKind(c.digestKind); });
    TestRun& o = rig.obj;
    o.run.digest().setHashRate(c.hashRate);
    const size_t before = rig.http.requestCount();

    ASSERT_TRUE(o.run.tailSharing().employAfterPlan(o.run.tailMode(), o.run.digestPace(), 0));

    ASSERT_EQ(o.run.mode().openConnections(), 4u);
    ASSERT_EQ(rig.http.requestCount(), before + 1);
    const uint64_t cut = c.front
                             ? engine::frontBoundary(FrontRig::kPer + kMiB, 2 * FrontRig::kPer, kU)
                             : (2 * FrontRig::kPer + kMiB + kSlow / 4 + kU - 1) / kU * kU;
    const uint32_t cutSegment = c.front ? 1 : 2;
    EXPECT_EQ(o.run.plan()[cutSegment].end, cut);
    EXPECT_EQ(o.run.plan()[cutSegment + 1].start, cut);
    EXPECT_EQ(o.run.plan()[cutSegment + 1].owner, 0);
    EXPECT_EQ(o.run.slots()[0].segment, static_cast<int32_t>(cutSegment + 1));
    EXPECT_EQ(o.run.plan()[c.front ? 3 : 1].end, (c.front ? 4 : 2) * FrontRig::kPer);
    EXPECT_EQ(
        rangeLine(rig.http.request(before)).rfind("Range: bytes=" + std::to_string(cut) + "-", 0),
        0u);
  }
}

TEST(FrontHelp, NothingLongEnoughAtTheFrontTakesTheNextSegment) {
  FrontRig rig([](RunBuilder& b) { b.verifyMd5(true); });
  TestRun& o = rig.obj;
  // Segment 1 has only 2 MiB left: too short to cut.
  o.run.plan()[1].pos = 2 * FrontRig::kPer - 2 * kMiB;
  ASSERT_TRUE(o.run.tailSharing().employAfterPlan(o.run.tailMode(), o.run.digestPace(), 0));
  ASSERT_EQ(o.run.mode().openConnections(), 4u);
  const uint64_t cut = engine::frontBoundary(2 * FrontRig::kPer + kMiB, 4 * FrontRig::kPer, kU);
  EXPECT_EQ(o.run.plan()[1].end, 2 * FrontRig::kPer);
  EXPECT_EQ(o.run.plan()[2].end, cut);
  EXPECT_EQ(o.run.slots()[0].segment, 3);
}

TEST(FrontHelp, WithoutTheFlagTheFreedSlotStaysIdleWhateverTheDigest) {
  FrontRig rig([](RunBuilder& b) { b.tailSharing(false).verifyMd5(true); });
  TestRun& o = rig.obj;
  o.run.digest().setHashRate(16 * kMiB);
  // Slot 1's stream reaches the end of segment 1, which is then complete;
  // the pass settles it and frees the slot with nothing planned left.
  o.run.plan()[1].pos = 2 * FrontRig::kPer;
  o.run.slots()[1].bytes = FrontRig::kPer - kMiB;
  const size_t before = rig.http.requestCount();
  int64_t tick = 8192;
  uint32_t done = 1;
  ASSERT_TRUE(o.run.supervision().superviseTick(o.run.readClock(), 1, tick, done));
  EXPECT_EQ(o.run.mode().openConnections(), 3u);
  EXPECT_EQ(o.run.plan()[2].end, 4 * FrontRig::kPer);
  EXPECT_EQ(rig.http.requestCount(), before);
}

}  // namespace
}  // namespace zebnet::testing
