// The ten-second rate and the smoothing of the reported speed.
#include "engine/speed_history.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/run_builder.h"

namespace {

using zebnet::engine::advanceSpeedHistory;
using zebnet::engine::smoothedSpeed;

using History = uint32_t[10];

// Input and outcome of one update; times are in whole seconds. In the first ten seconds of a run
// entry i stands for second i, later entry 9 is the newest.
struct HistoryCase {
  const char* name;
  uint32_t runStart;
  uint32_t sampleTime;
  uint32_t now;
  int64_t tickBytes;
  uint32_t before[10];
  uint32_t after[10];
  uint32_t speed;
};

// The bytes are split evenly over the seconds from the last update to now, both included: from 102
// to 105 that is four shares of 1000. Before ten seconds the sum is divided by the run's age, from
// then on by ten. A gap longer than the history still counts in full: 140 to 152 is 13 seconds, so
// 13000 bytes give shares of 1000, of which ten are kept.
constexpr HistoryCase kHistoryCases[] = {
    {"three seconds into the run, first data: spread over seconds 0 to 3",
     100,
     100,
     103,
     4000,
     {},
     {1000, 1000, 1000, 1000, 0, 0, 0, 0, 0, 0},
     4000 / 3},
    {"early in the run, from the second of the last update on",
     100,
     102,
     105,
     4000,
     {50, 50, 50, 0, 0, 0, 0, 0, 0, 0},
     {50, 50, 1050, 1000, 1000, 1000, 0, 0, 0, 0},
     (50 + 50 + 1050 + 1000 + 1000 + 1000) / 5},
    {"first second of the run: divided by one",
     100,
     100,
     100,
     700,
     {},
     {700, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     700},
    {"nine seconds in: still the early form, divided by nine",
     100,
     100,
     109,
     1000,
     {},
     {100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
     1000 / 9},
    {"later, two seconds after the last update: entry 9 gains, then moves two places",
     100,
     148,
     150,
     3000,
     {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000},
     {300, 400, 500, 600, 700, 800, 900, 2000, 1000, 1000},
     (300 + 400 + 500 + 600 + 700 + 800 + 900 + 2000 + 1000 + 1000) / 10},
    {"later, same second as the last update: only entry 9 grows",
     100,
     150,
     150,
     555,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 565},
     (45 + 565) / 10},
    {"later, ten or more seconds since the last update: every entry is the share",
     100,
     140,
     152,
     13000,
     {9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
     {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
     1000},
    {"later, a time-out with no data: the history just moves on",
     100,
     147,
     150,
     0,
     {10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
     {10, 10, 10, 10, 10, 10, 10, 0, 0, 0},
     70 / 10},
    {"exactly ten seconds in: the window form",
     100,
     108,
     110,
     300,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 0},
     {3, 4, 5, 6, 7, 8, 9, 100, 100, 100},
     (3 + 4 + 5 + 6 + 7 + 8 + 9 + 300) / 10},
};

TEST(SpeedHistory, AdvancesAsTheWorkedCasesSay) {
  for (const HistoryCase& c : kHistoryCases) {
    SCOPED_TRACE(c.name);
    // The update works in place on the history and the sample time, so both are copied out of the
    // constant case first.
    History history;
    for (int i = 0; i < 10; ++i) history[i] = c.before[i];
    uint32_t sampleTime = c.sampleTime;
    EXPECT_EQ(advanceSpeedHistory(history, sampleTime, c.runStart, c.now, c.tickBytes), c.speed);
    // The update itself moves the sample time to now, also when no bytes came; otherwise the same
    // seconds would be spread over again at the next one.
    EXPECT_EQ(sampleTime, c.now);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(history[i], c.after[i]);
    }
  }
}

TEST(SpeedHistory, MeanIsTakenInSixtyFourBits) {
  History history;
  for (auto& e : history) e = 0x80000000u;  // the sum overflows 32 bits
  // Updating in the second of the last sample with no bytes leaves the entries as they are, so the
  // result is their plain mean. Ten times 0x80000000 is a multiple of 2^32, so a 32-bit sum would
  // wrap to exactly 0.
  uint32_t sampleTime = 200;
  EXPECT_EQ(advanceSpeedHistory(history, sampleTime, 100, 200, 0), 0x80000000u);
}

struct SmoothCase {
  uint32_t current;
  uint32_t reported;
  uint32_t result;
};

// The tolerance is 5 % of the reported speed, so 10 at 200, and beyond it the result is the
// current speed itself, not a blend. The 1 for two zeros comes from the reported 0 counting as 1
// and is no lower bound: a reported 1 does fall to 0.
constexpr SmoothCase kSmoothCases[] = {
    {210, 200, 200},  // exactly 5 %: unchanged
    {190, 200, 200},  // exactly 5 % below: unchanged
    {211, 200, 211},  // more than 5 %: follows
    {189, 200, 189}, {200, 200, 200},
    {0, 0, 1},        // nothing measured after a reset
    {1000, 0, 1000},  // a reported 0 counts as 1
    {0, 1, 0},       {4000000000u, 10, 4000000000u},
};

TEST(SmoothedSpeed, MovesOnlyBeyondFivePercent) {
  for (const SmoothCase& c : kSmoothCases) {
    // These cases carry no name, so the two speeds label a failure.
    SCOPED_TRACE(testing::Message() << c.current << " vs " << c.reported);
    EXPECT_EQ(smoothedSpeed(c.current, c.reported), c.result);
  }
}

TEST(SmoothSpeed, StoresTheReportedSpeedOnTheObject) {
  zebnet::testing::TestRun obj(zebnet::engine::Environment{nullptr, nullptr},
                               zebnet::engine::JobSpec{});
  obj.status.reportedSpeed = 0;
  obj.status.currentSpeed = 0;
  EXPECT_EQ(obj.run.supervision().smoothSpeed(obj.status), 1u);
  EXPECT_EQ(obj.status.reportedSpeed, 1u);
  obj.status.reportedSpeed = 200;
  obj.status.currentSpeed = 210;
  EXPECT_EQ(obj.run.supervision().smoothSpeed(obj.status), 200u);
  EXPECT_EQ(obj.status.reportedSpeed, 200u);
  obj.status.currentSpeed = 211;
  EXPECT_EQ(obj.run.supervision().smoothSpeed(obj.status), 211u);
  EXPECT_EQ(obj.status.reportedSpeed, 211u);
  obj.status.currentSpeed = 189;
  EXPECT_EQ(obj.run.supervision().smoothSpeed(obj.status), 189u);
}

}  // namespace
