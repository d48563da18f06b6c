// The rate pacer on its own, on a millisecond timeline: a reader that takes
// everything it is allowed never gets more than ten times the limit into any
// ten seconds, gets close to the limit over a minute, and held slots take
// their turns in order once a quantum is there.
#include "engine/rate_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace zebnet::engine {
namespace {

constexpr uint32_t kStartMs = 4'294'000'000u;  // the tick count wraps during the runs
constexpr uint32_t kWindowMs = 10'000;
constexpr uint32_t kRunMs = 60'000;

// How the reader comes back for more.
enum class Visits {
  kEveryMs,     // every millisecond
  kIrregular,   // after random gaps of 1 to 400 ms
  kIdleThenOn,  // nothing for 30 s, then every millisecond
};

struct PaceCase {
  const char* name;
  uint64_t limit;
  size_t readMost;  // the most one read takes (the client's view)
  Visits visits;
  double leastShare;  // of limit x time, at the least, over the run
};

constexpr uint64_t kMiB = 1048576;

constexpr PaceCase kPaceCases[] = {
    {"1 byte/s", 1, 65536, Visits::kEveryMs, 0.85},
    {"3 bytes/s", 3, 65536, Visits::kEveryMs, 0.9},
    {"5 bytes/s", 5, 65536, Visits::kEveryMs, 0.95},
    {"1000 bytes/s", 1000, 65536, Visits::kEveryMs, 0.97},
    {"64 KiB/s in 1 KiB reads", 65536, 1024, Visits::kEveryMs, 0.97},
    {"1 MiB/s", kMiB, 65536, Visits::kEveryMs, 0.97},
    {"1 MiB/s, irregular reader", kMiB, 65536, Visits::kIrregular, 0.6},
    {"1 MiB/s, idle 30 s first", kMiB, 65536, Visits::kIdleThenOn, 0.48},
    {"7 bytes/s, irregular reader", 7, 65536, Visits::kIrregular, 0.4},
    {"1 GB/s", 1'000'000'000, 1 << 30, Visits::kEveryMs, 0.97},
};

// The bytes taken in each millisecond of the run.
std::vector<uint64_t> readGreedily(const PaceCase& c) {
  RatePacer pacer;
  pacer.start(c.limit, kStartMs);
  std::vector<uint64_t> taken(kRunMs, 0);
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> gap(1, 400);
  uint32_t t = c.visits == Visits::kIdleThenOn ? kRunMs / 2 : 0;
  while (t < kRunMs) {
    for (;;) {
      const size_t allowed = pacer.allowance(kStartMs + t);
      if (allowed == 0) break;
      const size_t n = std::min(allowed, c.readMost);
      pacer.charge(n);
      taken[t] += n;
    }
    t += c.visits == Visits::kIrregular ? gap(random) : 1;
  }
  return taken;
}

TEST(RatePacer, NoTenSecondsHoldMoreThanTenTimesTheLimit) {
  for (const PaceCase& c : kPaceCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint64_t> taken = readGreedily(c);
    // Every window of ten seconds that fits in the run, by its first
    // millisecond (a sliding sum).
    uint64_t window = 0;
    uint64_t most = 0;
    for (uint32_t t = 0; t < kRunMs; ++t) {
      window += taken[t];
      if (t >= kWindowMs) window -= taken[t - kWindowMs];
      most = std::max(most, window);
    }
    EXPECT_LE(most, 10 * c.limit);
    uint64_t total = 0;
    for (const uint64_t n : taken) total += n;
    EXPECT_GE(static_cast<double>(total),
              c.leastShare * static_cast<double>(c.limit) * (kRunMs / 1000.0));
  }
}

TEST(RatePacer, BucketAndQuantumFollowTheLimit) {
  struct Case {
    uint64_t limit;
    uint64_t capacity;
    uint64_t quantum;
  };
  constexpr Case kCases[] = {
      {1, 1, 1},
      {9, 1, 1},
      {10, 2, 1},
      {1000, 200, 100},
      {kMiB, kMiB / 5, kMiB / 10},
      {~uint64_t{0}, RatePacer::kMaxRate / 5, RatePacer::kMaxRate / 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limit);
    RatePacer pacer;
    pacer.start(c.limit, kStartMs);
    EXPECT_TRUE(pacer.active());
    EXPECT_EQ(pacer.capacityBytes(), c.capacity);
    EXPECT_EQ(pacer.quantumBytes(), c.quantum);
    // The bucket starts full and never holds more than its size.
    EXPECT_EQ(pacer.allowance(kStartMs), c.capacity);
    EXPECT_EQ(pacer.allowance(kStartMs + 3'600'000), c.capacity);
  }
}

TEST(RatePacer, WithoutALimitEveryReadGoesAndNothingIsHeld) {
  RatePacer pacer;
  pacer.start(0, kStartMs);
  EXPECT_FALSE(pacer.active());
  EXPECT_EQ(pacer.allowance(kStartMs), RatePacer::kUnpaced);
  pacer.charge(1 << 20);
  EXPECT_EQ(pacer.allowance(kStartMs), RatePacer::kUnpaced);
  pacer.hold(0, 1);
  EXPECT_FALSE(pacer.holding());
  EXPECT_EQ(pacer.waitMs(kStartMs), RatePacer::kNoWait);
  const uint64_t ids[RatePacer::kSlots] = {1};
  EXPECT_EQ(pacer.takeTurn(kStartMs, ids), -1);
}

// 1000 bytes/s: a 200-byte bucket filling at 980 bytes/s, turns at 100 bytes.
TEST(RatePacer, HeldSlotsTakeTurnsInOrderOnceAQuantumIsThere) {
  RatePacer pacer;
  pacer.start(1000, kStartMs);
  uint64_t ids[RatePacer::kSlots] = {11, 12, 13, 14};
  pacer.charge(pacer.allowance(kStartMs));
  for (uint32_t slot : {2u, 0u, 1u}) pacer.hold(slot, ids[slot]);
  EXPECT_TRUE(pacer.holding());

  // 100 bytes at 0.98 bytes per millisecond: 102.04 ms, so 103.
  EXPECT_EQ(pacer.waitMs(kStartMs), 103u);
  EXPECT_EQ(pacer.takeTurn(kStartMs + 102, ids), -1);
  EXPECT_EQ(pacer.waitMs(kStartMs + 102), 1u);
  EXPECT_EQ(pacer.takeTurn(kStartMs + 103, ids), 0);
  // The turn does not spend anything by itself: the next one is there too.
  EXPECT_EQ(pacer.waitMs(kStartMs + 103), 0u);
  EXPECT_EQ(pacer.takeTurn(kStartMs + 103, ids), 1);
  pacer.charge(pacer.allowance(kStartMs + 103));
  EXPECT_EQ(pacer.takeTurn(kStartMs + 103, ids), -1);
  // Slot 0 is held again while slot 2 waits: the round goes on from slot 2.
  pacer.hold(0, ids[0]);
  EXPECT_EQ(pacer.takeTurn(kStartMs + 300, ids), 2);
  EXPECT_EQ(pacer.takeTurn(kStartMs + 300, ids), 0);
  EXPECT_FALSE(pacer.holding());
  EXPECT_EQ(pacer.waitMs(kStartMs + 300), RatePacer::kNoWait);
}

TEST(RatePacer, ASlotWhoseRequestChangedGetsNoTurn) {
  RatePacer pacer;
  pacer.start(1000, kStartMs);
  uint64_t ids[RatePacer::kSlots] = {11, 12, 13};
  pacer.hold(0, 11);
  pacer.hold(1, 12);
  pacer.hold(2, 13);
  ids[0] = 21;  // slot 0 was given a new request
  ids[1] = 0;   // slot 1 was closed
  EXPECT_EQ(pacer.takeTurn(kStartMs, ids), 2);
  EXPECT_FALSE(pacer.holding());
}

// At 1 byte/s a read is allowed one byte at a time, each about 1.1 s after
// the last: never 300 s apart (the stall rule), never more at once.
TEST(RatePacer, OneBytePerSecondGivesOneByteAtATime) {
  RatePacer pacer;
  pacer.start(1, kStartMs);
  EXPECT_EQ(pacer.allowance(kStartMs), 1u);
  pacer.charge(1);
  const uint64_t ids[RatePacer::kSlots] = {5};
  pacer.hold(0, 5);
  const uint32_t wait = pacer.waitMs(kStartMs);
  EXPECT_EQ(wait, 1112u);  // a million millionths at 900 per ms: 1111.1 ms
  EXPECT_EQ(pacer.allowance(kStartMs + wait - 1), 0u);
  EXPECT_EQ(pacer.allowance(kStartMs + wait), 1u);
  EXPECT_EQ(pacer.takeTurn(kStartMs + wait, ids), 0);
}

}  // namespace
}  // namespace zebnet::engine
