// How far answers have carried each segment: the mark goes with its segment
// when tail sharing reshapes the table, and outlasts a restart from byte 0.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/tail_sharing.h"
#include "support/engine_rig.h"
#include "support/mirror_setup.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint32_t kFast = 16 * 1048576;
constexpr uint32_t kSlow = 524288;
constexpr uint32_t kNowMs = 50000;

Segment reached(Segment s, uint64_t reach) {
  s.reach = reach;
  return s;
}

TEST(SegmentReach, FollowsItsSegmentWhenTailSharingCutsOne) {
  // Segment 1 is slow on mirror 1; the freed slot 0 takes its far end from
  // the fast mirror 0, as a new segment 2, and the complete last segment
  // moves up to index 3.  Its mark must move with it: left at index 2 it
  // would make the new segment's every byte look fetched again.
  EngineRig rig(2, [](RunBuilder& b) { b.tailSharing(); });
  TestRun& o = rig.obj;
  o.run.mirrors().notePeakSpeed(0, kFast);
  o.run.mirrors().notePeakSpeed(1, kSlow);
  measuredSpeeds(o.run.mirrors(), 0, 1000);
  measuredSpeeds(o.run.mirrors(), 1, 500);
  rig.clock.set(kNowMs);
  const uint64_t per = 32 * kMiB;
  o.status.contentLength = 3 * per;
  rig.setSegments({reached(seg(0, per, per, -1), per),
                   reached(seg(per, 2 * per, per + kMiB, -1), per + kMiB),
                   reached(seg(2 * per, 3 * per, 3 * per, -1), 3 * per)});
  o.run.mirrors().skipOnce(0);
  rig.makeBusy(1, 1);
  ASSERT_EQ(o.run.slots()[1].server, 1u);
  o.run.tailSharing().placeRate(
      1, engine::SlotRate{o.run.slots()[1].requestId, kNowMs - 2000, 0, true, kSlow});
  o.run.slots()[1].bytes = 2 * kMiB;

  ASSERT_TRUE(o.run.tailSharing().shareTail(o.run.tailMode(), 0));

  ASSERT_EQ(o.run.mode().openConnections(), 4u);
  EXPECT_EQ(o.run.plan()[1].reach, per + kMiB);
  EXPECT_EQ(o.run.plan()[2].start, o.run.plan()[2].pos);  // the new one, from its start
  EXPECT_EQ(o.run.plan()[2].reach, 0u);
  EXPECT_EQ(o.run.plan()[3].start, 2 * per);
  EXPECT_EQ(o.run.plan()[3].reach, 3 * per);
}

TEST(SegmentReach, OutlastsARestartFromByteZero) {
  for (const uint32_t singleStream : {0u, 1u}) {
    SCOPED_TRACE(singleStream);
    EngineRig rig([](RunBuilder& b) { b.connections(2); });
    TestRun& o = rig.obj;
    o.status.contentLength = 4 * kMiB;
    rig.setSegments({reached(seg(0, 2 * kMiB, kMiB, -1), 3 * kMiB / 2),
                     reached(seg(2 * kMiB, 4 * kMiB, 3 * kMiB, -1), 3 * kMiB)});
    o.run.restartFromZero(singleStream);
    EXPECT_EQ(o.run.plan()[0].pos, 0u);
    EXPECT_EQ(o.run.plan()[0].reach, 3 * kMiB / 2);
    EXPECT_EQ(o.run.plan()[1].reach, 3 * kMiB);
  }
}

}  // namespace
}  // namespace zebnet::testing
