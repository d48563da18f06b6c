// The supervision rules a rate limit changes: a connection at half its share
// of the limit or more is never replaced for slowness, and a run is given
// up as too slow only below min(256, limit / 4) bytes per second.  Without
// a limit both rules are the plain ones.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/job_status.h"
#include "engine/run.h"
#include "engine/supervision.h"
#include "support/engine_rig.h"
#include "support/fake_clock.h"
#include "support/supervision_times.h"
#include "zebnet.h"

namespace {

using zebnet::testing::EngineRig;
using zebnet::testing::RunBuilder;
using zebnet::testing::setLastData;
using zebnet::testing::setSample;
using zebnet::testing::setStart;

constexpr uint64_t kU = 8192;
constexpr uint32_t kStart = 1000;
constexpr uint32_t kNow = kStart + 100;

// A run 100 s old with plenty received, over two segments of 64 units (the
// rig is built with the case's rate limit).
void startRun(EngineRig& rig) {
  setStart(rig.obj.run.supervision(), kStart);
  setSample(rig.obj.run.supervision(), kNow - 1);
  setLastData(rig.obj.run.supervision(), kNow - 1);
  rig.obj.status.receivedLength = 100u << 20;
  rig.obj.status.contentLength = 2 * 64 * kU;
  for (uint32_t k = 0; k < 2; ++k) {
    rig.obj.run.plan()[k] = zebnet::Segment{k * 64 * kU, (k + 1) * 64 * kU, k * 64 * kU, -1};
  }
  rig.obj.run.mode().setOpenConnections(2);
  rig.setNow(kNow);
}

// A busy slot on its segment, 61 s old, running at `speed` bytes per second.
void judgedSlot(EngineRig& rig, uint32_t slot, uint32_t speed) {
  rig.obj.run.plan()[slot].pos = rig.obj.run.plan()[slot].start + 1000;
  rig.makeBusy(slot, slot, kNow, 61, uint64_t{speed} * 61);
}

struct ShareCase {
  const char* name;
  uint64_t limit;  // 0: none
  uint32_t best;   // speed of slot 0; 0: slot 0 idle
  uint32_t other;  // speed of slot 1
  bool replaced;
};

constexpr ShareCase kShareCases[] = {
    // Far slower than the best and below 16384: the ratio rule.
    {"no limit, ratio 12: replaced", 0, 200000, 16383, true},
    {"share 32768, just below half of it: replaced", 65536, 200000, 16383, true},
    {"share 32766, at half of it: stays", 65532, 200000, 16383, false},
    // Below 256 bytes/s: the absolute rule.
    {"no limit, 250 beside 2700: replaced", 0, 2700, 250, true},
    {"share 500, at half of it: stays", 1000, 2700, 250, false},
    {"share 500, just below half of it: replaced", 1000, 2700, 249, true},
    {"no limit, alone at 255: replaced", 0, 0, 255, true},
    {"alone, share 510: stays", 510, 0, 255, false},
    {"alone, share 511: replaced", 511, 0, 255, true},
    {"alone at 1 byte/s, limit 2: stays", 2, 0, 1, false},
    {"alone at 1 byte/s, limit 3: replaced", 3, 0, 1, true},
};

TEST(RateLimitRules, AConnectionAtHalfItsShareOrMoreIsNeverReplaced) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig([&](RunBuilder& b) { b.rateLimit(c.limit); });
    startRun(rig);
    if (c.best != 0) judgedSlot(rig, 0, c.best);
    judgedSlot(rig, 1, c.other);
    const size_t before = rig.http.requestCount();
    const uint64_t oldRequest = rig.obj.run.slots()[1].requestId;

    int64_t tick = 0;
    uint32_t done = 0;
    ASSERT_TRUE(rig.obj.run.supervision().superviseTick(rig.obj.run.readClock(), -1, tick, done));
    EXPECT_EQ(rig.http.requestCount(), before + (c.replaced ? 1 : 0));
    EXPECT_EQ(rig.obj.run.slots()[1].requestId != oldRequest, c.replaced);
    EXPECT_TRUE(rig.busy(1));
    if (c.best != 0) {
      EXPECT_EQ(rig.obj.run.slots()[0].curSpeed, c.best);  // the best one stays
    }
  }
}

// At a few bytes per second the share is judged on the request's bytes and
// age, not on its whole-second average (2 bytes/s for both cases below).
TEST(RateLimitRules, TheShareIsJudgedWithoutRoundingTheSpeedDown) {
  struct Case {
    uint64_t bytes;  // in 61 s, beside a connection at 2700 bytes/s
    bool replaced;
  };
  // Limit 10 over two connections: half the share is 2.5 bytes/s.
  for (const Case c : {Case{153, false}, Case{152, true}}) {
    SCOPED_TRACE(c.bytes);
    EngineRig rig([](RunBuilder& b) { b.rateLimit(10); });
    startRun(rig);
    judgedSlot(rig, 0, 2700);
    rig.obj.run.plan()[1].pos = rig.obj.run.plan()[1].start + 1000;
    rig.makeBusy(1, 1, kNow, 61, c.bytes);
    const uint64_t oldRequest = rig.obj.run.slots()[1].requestId;
    int64_t tick = 0;
    uint32_t done = 0;
    ASSERT_TRUE(rig.obj.run.supervision().superviseTick(rig.obj.run.readClock(), -1, tick, done));
    EXPECT_EQ(rig.obj.run.slots()[1].requestId != oldRequest, c.replaced);
    if (!c.replaced) {
      EXPECT_EQ(rig.obj.run.slots()[1].curSpeed, 2u);  // below 2.5 as a whole-second figure
    }
  }
}

class SilentNotifier final : public zebnet::engine::Notifier {
 public:
  int32_t notify(uint32_t, uintptr_t) override { return 1; }
};

struct FloorCase {
  const char* name;
  uint64_t limit;    // 0: none
  uint32_t average;  // bytes per second over the 121 s of the run
  bool goesOn;
};

constexpr FloorCase kFloorCases[] = {
    {"no limit, 255: too slow", 0, 255, false},
    {"no limit, 256: goes on", 0, 256, true},
    {"limit 1024, 255: too slow", 1024, 255, false},
    {"limit 1024, 256: goes on", 1024, 256, true},
    {"limit 1 MiB, 255: too slow", 1 << 20, 255, false},
    {"limit 1000, 250: goes on", 1000, 250, true},
    {"limit 1000, 249: too slow", 1000, 249, false},
    {"limit 4, 1: goes on", 4, 1, true},
    {"limit 4, nothing: too slow", 4, 0, false},
    {"limit 3, nothing: goes on", 3, 0, true},
    {"limit 1, nothing: goes on", 1, 0, true},
};

TEST(RateLimitRules, ARunIsTooSlowOnlyBelowAQuarterOfASmallLimit) {
  for (const FloorCase& c : kFloorCases) {
    SCOPED_TRACE(c.name);
    zebnet::testing::FakeClock clock;
    zebnet::engine::JobStatus status;
    SilentNotifier notifier;
    zebnet::engine::JobSpec spec;
    spec.options.rateLimit = c.limit;
    zebnet::engine::Run run(zebnet::engine::Environment{&clock, nullptr}, status, notifier, spec);
    constexpr uint32_t kAge = 121;
    status.receivedLength = uint64_t{c.average} * kAge;

    zebnet::engine::Supervision& supervision = run.supervision();
    supervision.startRun(kStart);
    int64_t tick = 0;
    uint32_t done = 0;
    EXPECT_EQ(
        supervision.superviseTick(zebnet::engine::Now{(kStart + kAge) * 1000}, -1, tick, done),
        c.goesOn);
    EXPECT_EQ(status.code(), c.goesOn ? 0 : ZN_ERR_TOO_SLOW);
    // The figure reports what arrived, limit or not.
    EXPECT_EQ(status.averageSpeed, c.average);
  }
}

}  // namespace
