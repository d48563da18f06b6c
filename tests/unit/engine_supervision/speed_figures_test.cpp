// The supervision pass keeps the figures the queries report: per connection,
// per server and the ten-second history, all from one reading of the clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/engine_rig.h"
#include "support/mirror_setup.h"
#include "support/run_builder.h"
#include "unit/engine_supervision/tick_helpers.h"
#include "zebnet.h"

namespace {

using zebnet::kNoMeasurement;
using zebnet::testing::EngineRig;
using zebnet::testing::measuredSpeeds;
using zebnet::testing::seg;
using zebnet::testing::setSample;
using zebnet::testing::setStart;
using zebnet::testing::tick::kStart;
using zebnet::testing::tick::kU;
using zebnet::testing::tick::Pass;
using zebnet::testing::tick::pass;
using zebnet::testing::tick::startRun;

// ---- connection and server figures -----------------------------------------

TEST(SuperviseTick, YoungRequestIsMeasuredButNotJudged) {
  EngineRig rig;
  startRun(rig, 100u << 20);
  const uint32_t now = kStart + 30;
  rig.makeBusy(0, 0, now, 30, 500000);
  rig.obj.status.receivedLength = 500000;
  ASSERT_TRUE(pass(rig, now, -1, 0, 0).result);
  EXPECT_EQ(rig.obj.run.slots()[0].avgSpeed, 500000u / 30);
  EXPECT_EQ(rig.obj.run.slots()[0].curSpeed, 0u);
  EXPECT_EQ(rig.obj.run.slots()[0].windowSpeed, 0u);
  EXPECT_EQ(rig.obj.run.mirrors()[0].maxSpeed(), 500000u / 30);
  EXPECT_EQ(rig.obj.run.mirrors()[0].minSpeed(), kNoMeasurement);
  EXPECT_EQ(rig.http.requestCount(), 1u);
}

// One request and the figures a single pass must leave on it; both ages are in seconds before the
// pass.
struct JudgeCase {
  const char* name;
  uint32_t age;
  uint64_t bytes;
  uint32_t windowAge;
  uint32_t curSpeed;     // 0: not judged
  uint32_t windowSpeed;  // 0: window not taken
};

// All three bounds are strict: more than 60 s, more than 1048576 bytes, and for the window more
// than 10 s. The window figure divides by the window's own age, so 6100000 bytes over 11 s give
// 554545 although the request's 61 s give 100000.
constexpr JudgeCase kJudgeCases[] = {
    {"60 s is not old enough", 60, 600000, 60, 0, 0},
    {"61 s is", 61, 6100000, 61, 100000, 100000},
    {"1048576 bytes are not enough", 5, 1048576, 5, 0, 0},
    {"one byte more is", 5, 1048577, 5, 1048577 / 5, 0},
    {"judged, window of exactly 10 s is not taken", 61, 6100000, 10, 100000, 0},
    {"judged, window of 11 s is", 61, 6100000, 11, 100000, 6100000 / 11},
    {"judged with nothing: speeds of 1", 61, 0, 61, 1, 1},
    {"issued this second: divided by one", 0, 2000000, 0, 2000000, 0},
};

TEST(SuperviseTick, RequestIsJudgedWhenOldEnoughOrLargeEnough) {
  for (const JudgeCase& c : kJudgeCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    startRun(rig, 100u << 20);
    const uint32_t now = kStart + 100;
    setStart(rig.obj.run.supervision(), now - 100);
    rig.obj.status.receivedLength = 50u << 20;
    rig.makeBusy(0, 0, now, c.age, c.bytes);
    rig.obj.run.slots()[0].windowStart = now - c.windowAge;
    if (c.curSpeed == 1) rig.obj.run.mode().setSingleStream(1);  // keep the slow one in place
    ASSERT_TRUE(pass(rig, now, -1, 0, 0).result);
    const zebnet::ConnSlot& slot = rig.obj.run.slots()[0];
    EXPECT_EQ(slot.avgSpeed, static_cast<uint32_t>(c.bytes / (c.age == 0 ? 1 : c.age)));
    EXPECT_EQ(slot.curSpeed, c.curSpeed);
    EXPECT_EQ(slot.windowSpeed, c.windowSpeed);
    if (c.windowSpeed != 0) {
      EXPECT_EQ(slot.windowBytes, 0u);
      EXPECT_EQ(slot.windowStart, now);
    } else {
      EXPECT_EQ(slot.windowBytes, c.bytes);
      EXPECT_EQ(slot.windowStart, now - c.windowAge);
    }
    EXPECT_EQ(rig.obj.run.mirrors()[0].minSpeed(), c.curSpeed != 0 ? c.curSpeed : kNoMeasurement);
  }
}

TEST(SuperviseTick, ServerFiguresAreRebuiltFromItsBusySlots) {
  EngineRig rig(2);
  startRun(rig, 100u << 20);
  rig.setSegments({seg(0, 50u << 20, 0, -1), seg(50u << 20, 100u << 20, 50u << 20, -1),
                   seg(100u << 20, 100u << 20, 100u << 20, -1)});
  const uint32_t now = kStart + 100;
  rig.obj.status.receivedLength = 50u << 20;
  rig.makeBusy(0, 0, now, 61, 61 * 100000);
  rig.makeBusy(1, 1, now, 61, 61 * 50000);
  rig.makeBusy(2, 2, now, 61, 61 * 70000);
  rig.obj.run.slots()[0].server = 0;
  rig.obj.run.slots()[1].server = 0;
  rig.obj.run.slots()[2].server = 1;
  // Left over from an earlier pass.
  for (auto& slot : rig.obj.run.slots()) slot.curSpeed = 5;
  measuredSpeeds(rig.obj.run.mirrors(), 0, 7, 999999);
  measuredSpeeds(rig.obj.run.mirrors(), 1, 7, 999999);

  ASSERT_TRUE(pass(rig, now, -1, 0, 0).result);
  EXPECT_EQ(rig.obj.run.mirrors()[0].minSpeed(), 50000u);
  EXPECT_EQ(rig.obj.run.mirrors()[0].maxSpeed(), 100000u);
  EXPECT_EQ(rig.obj.run.mirrors()[1].minSpeed(), 70000u);
  EXPECT_EQ(rig.obj.run.mirrors()[1].maxSpeed(), 70000u);
  EXPECT_EQ(rig.http.requestCount(), 3u);  // ratio 2: nobody replaced
}

// ---- ten-second history ----------------------------------------------------

TEST(SuperviseTick, FirstDataThreeSecondsIntoTheRun) {
  EngineRig rig;
  startRun(rig, 100u << 20);
  rig.makeBusy(0, 0, kStart + 3, 3, 0);
  rig.obj.run.plan()[0].pos = 4000;
  const Pass p = pass(rig, kStart + 3, 0, 4000, 0);
  ASSERT_TRUE(p.result);
  EXPECT_EQ(rig.obj.status.currentSpeed, 4000u / 3);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rig.obj.run.supervision().speedHistory()[i], i <= 3 ? 1000u : 0u);
  }
  EXPECT_EQ(rig.obj.run.supervision().times().sample, kStart + 3);
}

TEST(SuperviseTick, LaterWakeUpTwoSecondsAfterTheLastUpdate) {
  EngineRig rig;
  startRun(rig, 100u << 20);
  const uint32_t now = kStart + 50;
  rig.obj.status.receivedLength = 40u << 20;
  setSample(rig.obj.run.supervision(), now - 2);
  constexpr uint32_t kBefore[10] = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
  rig.obj.run.supervision().setSpeedHistory(kBefore);
  rig.makeBusy(0, 0, now, 5, 0);
  rig.obj.run.plan()[0].pos = 3000;
  ASSERT_TRUE(pass(rig, now, 0, 3000, 0).result);
  constexpr uint32_t kAfter[10] = {300, 400, 500, 600, 700, 800, 900, 2000, 1000, 1000};
  uint32_t sum = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rig.obj.run.supervision().speedHistory()[i], kAfter[i]);
    sum += kAfter[i];
  }
  EXPECT_EQ(rig.obj.status.currentSpeed, sum / 10);
}

// ---- one reading of the clock ------------------------------------------------

// A clock that moves one second on at every reading.
class TickingClock final : public zebnet::platform::Clock {
 public:
  explicit TickingClock(uint32_t startMs) : ms_(startMs) {}
  // Returns the time before stepping on, so the first reading is exactly the start value and only
  // later ones differ.
  uint32_t GetTickCount() override {
    ++readings;
    const uint32_t now = ms_;
    ms_ += 1000;
    return now;
  }
  void Sleep(uint32_t ms) override { ms_ += ms; }
  // Looks at no handle: each wait passes its whole time-out at once and reports that it ran out.
  uint32_t WaitForMultipleObjects(uint32_t, zebnet::platform::Waitable* const*,
                                  uint32_t timeoutMs) override {
    ms_ += timeoutMs;
    return zebnet::platform::kWaitTimeout;
  }
  // Counts GetTickCount calls only; sleeping and waiting move the time without adding to it.
  int readings = 0;

 private:
  uint32_t ms_;
};

TEST(SuperviseTick, ReadsTheClockOncePerPass) {
  // At the first reading the run is 120 s old and not yet checked for its
  // rate; any later reading in the same pass would see 121 s and end it.
  TickingClock clock((kStart + 120) * 1000);
  zebnet::testing::TestRun obj(zebnet::engine::Environment{&clock, nullptr},
                               zebnet::engine::JobSpec{});
  setStart(obj.run.supervision(), kStart);
  setSample(obj.run.supervision(), kStart + 110);
  obj.status.receivedLength = 30000;
  obj.status.contentLength = 100u << 20;
  obj.run.mode().setOpenConnections(1);
  obj.run.plan()[0] = zebnet::Segment{0, 100u << 20, 30000, -1};
  int64_t tick = 0;
  uint32_t done = 0;
  EXPECT_TRUE(obj.run.supervision().superviseTick(obj.run.readClock(), -1, tick, done));
  EXPECT_EQ(clock.readings, 1);
  EXPECT_EQ(obj.run.supervision().times().sample, kStart + 120);
}

}  // namespace
