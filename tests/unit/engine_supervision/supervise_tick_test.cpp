// The supervision pass: stall and overall-rate limits, too much data, and the
// whole file present.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/engine_rig.h"
#include "unit/engine_supervision/tick_helpers.h"
#include "zebnet.h"

namespace {

using zebnet::diag::Msg;
using zebnet::testing::EngineRig;
using zebnet::testing::seg;
using zebnet::testing::setLastData;
using zebnet::testing::tick::kStart;
using zebnet::testing::tick::kU;
using zebnet::testing::tick::Pass;
using zebnet::testing::tick::pass;
using zebnet::testing::tick::startRun;

// ---- stall ----------------------------------------------------------------

struct StallCase {
  // Seconds between the last data, set at second 2000, and the pass.
  uint32_t silence;
  bool goesOn;
};

// The limit is strict: a silence of exactly 300 seconds still goes on, 301 ends the run.
constexpr StallCase kStallCases[] = {
    {0, true}, {299, true}, {300, true}, {301, false}, {5000, false}};

TEST(SuperviseTick, TimeOutMoreThan300SecondsAfterTheLastDataEndsTheRun) {
  for (const StallCase& c : kStallCases) {
    SCOPED_TRACE(c.silence);
    EngineRig rig;
    startRun(rig, 100 * kU);
    // Even in the longest case, 6000 seconds after the start, 737280000 bytes average 122880 per
    // second, so only the stall rule can end this run.
    rig.obj.status.receivedLength = 90 * kU * 1000;  // far above the rate limit
    setLastData(rig.obj.run.supervision(), 2000);
    // Slot -1 stands for a pass that no slot woke, so nothing here renews the last data time.
    const Pass p = pass(rig, 2000 + c.silence, -1, 0, 0);
    EXPECT_EQ(p.result, c.goesOn);
    if (c.goesOn) {
      EXPECT_EQ(rig.obj.status.code(), 0);
    } else {
      EXPECT_EQ(rig.obj.status.code(), ZN_ERR_STALLED);
      EXPECT_EQ(std::string(rig.obj.status.message()),
                EngineRig::expectedMessage(Msg::kReceiveTimeout, ZN_ERR_STALLED));
    }
  }
}

TEST(SuperviseTick, StallRuleStartsWithTheFirstData) {
  EngineRig rig;
  startRun(rig, 100 * kU);
  rig.obj.status.receivedLength = 90 * kU * 1000;
  // startRun leaves the last data time at 0. Taken as a real time it would mean 5000 seconds of
  // silence; the run goes on because 0 means that no data has come yet.
  EXPECT_TRUE(pass(rig, kStart + 4000, -1, 0, 0).result);
  EXPECT_EQ(rig.obj.status.code(), 0);
}

TEST(SuperviseTick, DataWakeUpRenewsTheLastDataTime) {
  EngineRig rig;
  startRun(rig, 100 * kU);
  rig.obj.status.receivedLength = 90 * kU * 1000;
  setLastData(rig.obj.run.supervision(), 2000);
  rig.makeBusy(0, 0, 2400, 5, 0);
  rig.obj.run.plan()[0].pos = 100;
  // The previous data is 400 seconds old, past the stall limit, so the run can go on only if the
  // bytes of this wake-up count before the stall rule is applied.
  const Pass p = pass(rig, 2400, 0, 100, 0);
  EXPECT_TRUE(p.result);
  EXPECT_EQ(rig.obj.run.supervision().times().lastData, 2400u);
  EXPECT_EQ(rig.obj.run.slots()[0].bytes, 100u);
  EXPECT_EQ(rig.obj.run.slots()[0].windowBytes, 100u);
  // Nothing this wake-up brought is taken back.
  EXPECT_EQ(p.tick, 100);
  EXPECT_EQ(p.done, 0u);
}

// ---- overall rate ----------------------------------------------------------

struct RateCase {
  const char* name;
  uint32_t elapsed;
  uint64_t received;
  bool goesOn;
  // Received bytes divided by elapsed seconds, rounded down and cut to 32 bits. It stays 0 while
  // the check does not apply: 30000 bytes after 120 seconds would be 250, yet 0 is expected.
  uint32_t averageSpeed;
};

// The check applies after more than 120 seconds or with more than 1048576 bytes, but not at 0
// elapsed seconds, where there is nothing to divide by. In the last row the quotient is 2^40 +
// 100, whose low 32 bits are 100; comparing that figure with 256 would wrongly end the run.
constexpr RateCase kRateCases[] = {
    {"120 s, 30000 bytes: not checked yet", 120, 30000, true, 0},
    {"121 s, 30000 bytes: 247 per second", 121, 30000, false, 247},
    {"121 s at exactly 256 per second", 121, 256 * 121, true, 256},
    {"121 s just below 256 per second", 121, 256 * 121 - 1, false, 255},
    {"5 s, 1048576 bytes: not checked yet", 5, 1048576, true, 0},
    {"5 s, one byte more: checked", 5, 1048577, true, 1048577 / 5},
    {"the run's first second: never checked", 0, 50u << 20, true, 0},
    // The limit looks at the full quotient; the 32-bit figure wraps.
    {"a huge resumed file one second in", 1, (uint64_t{1} << 40) + 100, true, 100},
};

TEST(SuperviseTick, OverallRateBelow256EndsTheRunOnceTheCheckApplies) {
  for (const RateCase& c : kRateCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    startRun(rig, 100u << 20);
    rig.obj.status.receivedLength = c.received;
    // No slot wakes and the last data time is still 0, so the stall rule stays out and the rate
    // rule alone decides.
    const Pass p = pass(rig, kStart + c.elapsed, -1, 0, 0);
    EXPECT_EQ(p.result, c.goesOn);
    EXPECT_EQ(rig.obj.status.averageSpeed, c.averageSpeed);
    if (c.goesOn) {
      EXPECT_EQ(rig.obj.status.code(), 0);
    } else {
      EXPECT_EQ(rig.obj.status.code(), ZN_ERR_TOO_SLOW);
      EXPECT_EQ(std::string(rig.obj.status.message()),
                EngineRig::expectedMessage(Msg::kTooSlow, ZN_ERR_TOO_SLOW));
    }
  }
}

// A fresh run whose first request never answers: the stall rule has not
// started, so the rate rule ends it at the first pass after 120 seconds.
TEST(SuperviseTick, FreshRunThatReceivesNothingEndsAfter120Seconds) {
  EngineRig rig;
  startRun(rig, 0);
  rig.setNow(kStart);
  rig.makeBusy(0, 0);
  uint32_t now = kStart;
  // Passes run at 0, 5, ... 120 seconds and must all go on. The loop leaves now at 125 seconds,
  // the first pass past the limit, where 0 bytes give an average of 0.
  for (; now <= kStart + 120; now += 5) {
    SCOPED_TRACE(now - kStart);
    ASSERT_TRUE(pass(rig, now, -1, 0, 0).result);
  }
  EXPECT_FALSE(pass(rig, now, -1, 0, 0).result);
  EXPECT_EQ(rig.obj.status.code(), ZN_ERR_TOO_SLOW);
  EXPECT_EQ(rig.obj.status.averageSpeed, 0u);
}

TEST(SuperviseTick, ResumedBytesKeepTheAverageUp) {
  EngineRig rig;
  startRun(rig, 100u << 20);
  // 51200 bytes over 200 seconds are exactly 256 per second, the lowest average that goes on.
  rig.obj.status.receivedLength = 256 * 200;  // found at resume, nothing new yet
  EXPECT_TRUE(pass(rig, kStart + 200, -1, 0, 0).result);
  EXPECT_EQ(rig.obj.status.averageSpeed, 256u);
}

// ---- the waking slot -------------------------------------------------------

TEST(SuperviseTick, DataBeyondTheEndOfTheFileEndsTheRunAndDropsResume) {
  EngineRig rig(3);
  startRun(rig, 2 * kU);
  rig.setSegments({seg(0, kU, kU, -1), seg(kU, 2 * kU, kU, -1)});
  rig.makeBusy(1, 1, kStart + 5, 5, 0);
  // The message expected below carries 3 for this server index 2.
  rig.obj.run.slots()[1].server = 2;
  // One byte past the content length of 16384. The tick of 8193 passed below matches it: the
  // stream began at 8192 and ended at 16385.
  rig.obj.run.plan()[1].pos = 2 * kU + 1;
  const Pass p = pass(rig, kStart + 5, 1, static_cast<int64_t>(kU + 1), 0);
  EXPECT_FALSE(p.result);
  EXPECT_EQ(rig.obj.status.code(), ZN_ERR_TOO_MUCH_DATA);
  // The other test, which stops exactly at the end of the file, expects 1 here.
  EXPECT_EQ(rig.obj.run.targetFile().mayBeKept(), 0u);
  EXPECT_EQ(std::string(rig.obj.status.message()),
            EngineRig::expectedMessage(Msg::kTooMuchData, 3u, ZN_ERR_TOO_MUCH_DATA));
}

TEST(SuperviseTick, DataUpToTheEndOfTheFileCompletesIt) {
  EngineRig rig(3);
  startRun(rig, 2 * kU);
  rig.setSegments({seg(0, kU, kU, -1), seg(kU, 2 * kU, kU, -1)});
  rig.makeBusy(1, 1, kStart + 5, 5, 0);
  rig.obj.run.plan()[1].pos = 2 * kU;
  const Pass p = pass(rig, kStart + 5, 1, static_cast<int64_t>(kU), 0);
  EXPECT_TRUE(p.result);
  // The caller passed 0; the pass itself reports completion, because segment 0 was already full
  // and segment 1 now stands at its end.
  EXPECT_EQ(p.done, 1u);
  EXPECT_EQ(p.tick, static_cast<int64_t>(kU));
  EXPECT_EQ(rig.obj.run.targetFile().mayBeKept(), 1u);
  EXPECT_EQ(rig.obj.status.code(), 0);
}

struct OverrunCase {
  // Anything above kU lies in the second segment, whose bytes were counted before.
  uint64_t pos;  // where the waking stream stands in its (first) segment
  int64_t tickIn;
  int64_t tickOut;
};

// Every segment is complete; the waking stream ran on into the following,
// already counted segment.
constexpr OverrunCase kOverrunCases[] = {
    {kU + 500, 1000, 500},
    {kU, 1000, 1000},
    {kU + 1000, 1000, 0},
};

TEST(SuperviseTick, WholeFilePresentTakesBackTheOverrun) {
  for (const OverrunCase& c : kOverrunCases) {
    SCOPED_TRACE(c.pos);
    EngineRig rig;
    startRun(rig, 2 * kU);
    // Segment 1 is already full, so bytes that slot 0 brings beyond kU would count twice. The pass
    // subtracts them from the tick and moves the position back to kU: at kU + 500 a tick of 1000
    // becomes 500.
    rig.setSegments({seg(0, kU, 0, -1), seg(kU, 2 * kU, 2 * kU, -1)});
    rig.makeBusy(0, 0, kStart + 5, 5, 0);
    rig.obj.run.plan()[0].pos = c.pos;
    const Pass p = pass(rig, kStart + 5, 0, c.tickIn, 0);
    EXPECT_TRUE(p.result);
    EXPECT_EQ(p.done, 1u);
    EXPECT_EQ(p.tick, c.tickOut);
    EXPECT_EQ(rig.obj.run.plan()[0].pos, kU);
    // The pass ended there: the history was not advanced.
    EXPECT_EQ(rig.obj.run.supervision().times().sample, kStart);
  }
}

TEST(SuperviseTick, OneSegmentRunLeavesCompletionToTheDataHandling) {
  EngineRig rig;
  startRun(rig, 5000);
  rig.makeBusy(0, 0, kStart + 5, 5, 0);
  rig.obj.run.plan()[0].pos = 5000;
  // The last argument is the data handler's own report that the transfer is done; with a single
  // segment the pass hands it through.
  Pass p = pass(rig, kStart + 5, 0, 0, 1);
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.done, 1u);
  EXPECT_EQ(rig.obj.run.supervision().times().sample, kStart);  // ended early

  // Without the handler's word the pass goes on and reports nothing done,
  // even though the segment is complete.
  p = pass(rig, kStart + 6, 0, 0, 0);
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.done, 0u);
  // The sample time moved to this pass, which shows that it ran to its end instead of stopping
  // early as the one before did.
  EXPECT_EQ(rig.obj.run.supervision().times().sample, kStart + 6);
}

TEST(SuperviseTick, UnknownLengthLeavesCompletionToTheDataHandling) {
  EngineRig rig;
  startRun(rig, 0);
  // Two segments, so it is the unknown length and not the one-segment rule that leaves the
  // decision to the handler.
  rig.setSegments({seg(0, 0, 0, -1), seg(0, 0, 0, -1)});
  rig.makeBusy(0, 0, kStart + 5, 5, 0);
  // Past the recorded end of 0, yet with no known length this is neither too much data nor an
  // overrun to take back.
  rig.obj.run.plan()[0].pos = 777;
  const Pass p = pass(rig, kStart + 5, 0, 0, 1);
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.done, 1u);
}

TEST(SuperviseTick, DoneIsWithdrawnWhileAnotherSegmentIsIncomplete) {
  EngineRig rig;
  startRun(rig, 2 * kU);
  rig.setSegments({seg(0, kU, 0, -1), seg(kU, 2 * kU, kU, -1)});
  rig.makeBusy(0, 0, kStart + 5, 5, 0);
  rig.makeBusy(1, 1, kStart + 5, 5, 0);
  rig.obj.run.plan()[0].pos = kU;
  rig.obj.run.plan()[1].pos = kU + 100;
  // The handler reports done for slot 0, whose segment is full, but segment 1 stands at 8292 of
  // 16384, so the pass sets the flag back to 0 and the run goes on.
  const Pass p = pass(rig, kStart + 5, 0, 0, 1);
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.done, 0u);
}

}  // namespace
