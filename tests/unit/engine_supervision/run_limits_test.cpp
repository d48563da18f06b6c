// The run-wide limits of a supervision pass (stall, overall rate) judged on
// the figures alone: a run with no client, no busy connection and no
// segment, and a supervision placed at chosen times.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/job_status.h"
#include "engine/run.h"
#include "engine/supervision.h"
#include "support/fake_clock.h"
#include "zebnet.h"

namespace {

using zebnet::engine::Now;
using zebnet::engine::Supervision;

constexpr uint32_t kStart = 1000;  // second at which the run started

class SilentNotifier final : public zebnet::engine::Notifier {
 public:
  int32_t notify(uint32_t, uintptr_t) override { return 1; }
};

struct LimitCase {
  const char* name;
  uint32_t age;       // seconds since the run's start at the pass
  uint32_t lastData;  // seconds since the last data; 0: none yet
  uint64_t received;  // bytes present
  bool goesOn;
  int32_t code;
  uint32_t average;  // the reported run average after the pass
};

constexpr uint64_t kMiB = 1048576;

constexpr LimitCase kLimitCases[] = {
    {"young and empty: not checked yet", 120, 0, 0, true, 0, 0},
    {"past 120 s with nothing: too slow", 121, 0, 0, false, ZN_ERR_TOO_SLOW, 0},
    {"past 120 s at exactly the limit", 121, 0, 256 * 121, true, 0, 256},
    {"past 120 s just below the limit", 121, 0, 256 * 121 - 1, false, ZN_ERR_TOO_SLOW, 255},
    {"at 1 MiB while young: not checked", 2, 0, kMiB, true, 0, 0},
    {"past 1 MiB while young: checked", 2, 0, kMiB + 2, true, 0, (kMiB + 2) / 2},
    {"the start's own second: never checked", 0, 0, 5 * kMiB, true, 0, 0},
    {"300 s without data: goes on", 400, 300, 400 * kMiB, true, 0, kMiB},
    {"301 s without data: stalled", 400, 301, 400 * kMiB, false, ZN_ERR_STALLED, 0},
};

TEST(RunLimits, QuietPassJudgesTheRunOnItsFigures) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    zebnet::testing::FakeClock clock;
    zebnet::engine::JobStatus status;
    SilentNotifier notifier;
    zebnet::engine::Run run(zebnet::engine::Environment{&clock, nullptr}, status, notifier);
    status.receivedLength = c.received;

    Supervision& supervision = run.supervision();
    supervision.startRun(kStart);
    const uint32_t now = kStart + c.age;
    if (c.lastData != 0) {
      supervision.setTimes({.start = kStart, .sample = kStart, .lastData = now - c.lastData});
    }

    int64_t tick = 0;
    uint32_t done = 0;
    EXPECT_EQ(supervision.superviseTick(Now{now * 1000}, -1, tick, done), c.goesOn);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.averageSpeed, c.average);
    // A pass that brought nothing leaves the ten-second rate at 0.
    EXPECT_EQ(status.currentSpeed, 0u);
    EXPECT_EQ(supervision.times().lastData, c.lastData != 0 ? now - c.lastData : 0u);
  }
}

}  // namespace
