// The supervision pass judges the one moment it is given: every rule of the
// pass (the stall clock, the connection figures, the ten-second rate, tail
// sharing's millisecond rates) sees it, whatever the clock reads meanwhile.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/engine_rig.h"
#include "unit/engine_supervision/tick_helpers.h"

namespace {

using zebnet::engine::Now;
using zebnet::testing::EngineRig;
using zebnet::testing::tick::kStart;
using zebnet::testing::tick::kU;
using zebnet::testing::tick::startRun;

static_assert(Now{1'234'567}.seconds() == 1234);
static_assert(Now{1'234'567}.tenths() == 12345);

TEST(PassTime, EveryRuleOfAPassSeesTheMomentThePassWasGiven) {
  EngineRig rig([](zebnet::testing::RunBuilder& b) { b.tailSharing(); });
  startRun(rig, 100 * kU);
  rig.setNow(kStart + 10);
  rig.makeBusy(0, 0);  // issued at the clock's second: kStart + 10
  rig.obj.run.plan()[0].pos = 300;

  // The clock stays where it is; the pass is given a moment 3.25 s later.
  constexpr uint32_t kPassMs = (kStart + 13) * 1000u + 250u;
  int64_t tick = 300;
  uint32_t done = 0;
  ASSERT_TRUE(rig.obj.run.supervision().superviseTick(Now{kPassMs}, 0, tick, done));

  EXPECT_EQ(rig.obj.run.supervision().times().lastData, kStart + 13);
  EXPECT_EQ(rig.obj.run.supervision().times().sample, kStart + 13);
  // The request's age is the given moment's: 3 s, not the clock's 0 (1).
  EXPECT_EQ(rig.obj.run.slots()[0].avgSpeed, 100u);
  // Tail sharing's rate of the new request is anchored at the same moment.
  EXPECT_EQ(rig.obj.run.tailSharing().rate(0).request, rig.obj.run.slots()[0].requestId);
  EXPECT_EQ(rig.obj.run.tailSharing().rate(0).anchorMs, kPassMs);
  EXPECT_EQ(rig.obj.run.tailSharing().rate(0).anchorBytes, 300u);
}

}  // namespace
