// The segment plan: sizes in whole units of 8192 bytes, a short tail merged
// into its neighbour, and a replan that leaves the running connection alone.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/segment_plan.h"

namespace {

using zebnet::Segment;
using zebnet::engine::SegmentPlan;

// Plans files of given lengths from a table of cases, then checks single scenarios in which a plan
// is edited by hand and planned again. The second argument of planSegments asks for a reset: with
// it the whole table is wiped first, without it segment 0 keeps its position and the owners stay
// as they are. The value returned is the number of segments in force, and entries from that index
// on do not belong to the plan. The last two tests leave planning aside and look at releasing an
// owner and at the furthest reach.
constexpr uint64_t kU = 8192;

struct Bounds {
  uint64_t start;
  uint64_t end;
};

struct PlanCase {
  const char* name;
  uint64_t length;
  // The number of segments asked for. planned is the number returned, which is smaller when a tail
  // is merged or the file is too short for that many.
  uint32_t count;
  uint32_t planned;
  // Only the first planned entries are filled in. The others are zero and are not compared,
  // because the loops stop at planned.
  Bounds segments[10];
};

// Worked example, 100000 in five: the share is 20000, rounded up to three units, 24576. Four such
// segments reach 98304, and the 1696 bytes left are less than a unit, so the fourth is extended to
// 100000 and four are planned.
constexpr PlanCase kPlans[] = {
    {"ten whole units, ten segments",
     10 * kU,
     10,
     10,
     {{0, kU},
      {kU, 2 * kU},
      {2 * kU, 3 * kU},
      {3 * kU, 4 * kU},
      {4 * kU, 5 * kU},
      {5 * kU, 6 * kU},
      {6 * kU, 7 * kU},
      {7 * kU, 8 * kU},
      {8 * kU, 9 * kU},
      {9 * kU, 10 * kU}}},
    {"one byte short: the tenth is merged into the ninth",
     10 * kU - 1,
     10,
     9,
     {{0, kU},
      {kU, 2 * kU},
      {2 * kU, 3 * kU},
      {3 * kU, 4 * kU},
      {4 * kU, 5 * kU},
      {5 * kU, 6 * kU},
      {6 * kU, 7 * kU},
      {7 * kU, 8 * kU},
      {8 * kU, 10 * kU - 1}}},
    {"40000 in ten: nothing beyond the end, the fifth merged",
     40000,
     10,
     4,
     {{0, kU}, {kU, 2 * kU}, {2 * kU, 3 * kU}, {3 * kU, 40000}}},
    {"16384 in three: the empty third at the end is merged", 16384, 3, 2, {{0, kU}, {kU, 16384}}},
    {"no length, one segment: empty and complete", 0, 1, 1, {{0, 0}}},
    {"100000 in five: size three units, the fifth merged",
     100000,
     5,
     4,
     {{0, 3 * kU}, {3 * kU, 6 * kU}, {6 * kU, 9 * kU}, {9 * kU, 100000}}},
    {"one segment covers the whole file", 123457, 1, 1, {{0, 123457}}},
    {"a small file gets one segment whatever is asked", 5000, 10, 1, {{0, 5000}}},
};

TEST(PlanSegments, FreshPlansFollowTheUnitAndTailRules) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.name);
    SegmentPlan plan;
    // Garbage that a reset must clear.
    for (auto& s : plan) s = Segment{77, 88, 99, 5};

    ASSERT_EQ(plan.planSegments(c.length, true, c.count), c.planned);
    for (uint32_t k = 0; k < c.planned; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(plan[k].start, c.segments[k].start);
      EXPECT_EQ(plan[k].end, c.segments[k].end);
      // A fresh segment has fetched nothing, so its position is its own start and not 0.
      EXPECT_EQ(plan[k].pos, c.segments[k].start);
      EXPECT_EQ(plan[k].owner, -1);
    }
    // Contiguous from 0 to the end of the file.
    EXPECT_EQ(plan[0].start, 0u);
    // Each case plans at least one segment, so the index cannot wrap below zero.
    EXPECT_EQ(plan[c.planned - 1].end, c.length);
    for (uint32_t k = 1; k < c.planned; ++k) {
      EXPECT_EQ(plan[k].start, plan[k - 1].end);
    }
  }
}

TEST(PlanSegments, EmptyFileSegmentIsCompleteFromTheStart) {
  SegmentPlan plan;
  ASSERT_EQ(plan.planSegments(0, true, 1), 1u);
  // Start, end and position are all 0, so nothing is left to fetch although no request was made.
  EXPECT_TRUE(plan[0].complete());
}

TEST(PlanSegments, SizeIsPerConnectionShareRoundedUpToAUnit) {
  EXPECT_EQ(zebnet::engine::plannedSegmentSize(100000, 5, kU), 3 * kU);
  EXPECT_EQ(zebnet::engine::plannedSegmentSize(10 * kU, 10, kU), kU);
  // The share is a whole-number division: 81921 / 10 gives 8192, already one unit, so the odd byte
  // does not push the size up to two.
  EXPECT_EQ(zebnet::engine::plannedSegmentSize(10 * kU + 1, 10, kU), kU);
  // Here 90112 / 10 gives 9011, which is over one unit and rounds up to 16384.
  EXPECT_EQ(zebnet::engine::plannedSegmentSize(11 * kU, 10, kU), 2 * kU);
  EXPECT_EQ(zebnet::engine::plannedSegmentSize(0, 1, kU), 0u);
}

TEST(PlanSegments, DroppedTailKeepsItsValuesBeyondTheCount) {
  SegmentPlan plan;
  ASSERT_EQ(plan.planSegments(100000, true, 5), 4u);
  // Merging extends entry 3 and lowers the count but does not clear entry 4, which still reads
  // 98304 to 100000. Code that walks the table must therefore go by the count returned.
  EXPECT_EQ(plan[4].start, 12 * kU);
  EXPECT_EQ(plan[4].end, 100000u);
  EXPECT_EQ(plan[4].pos, 12 * kU);
}

TEST(PlanSegments, ReplanWithoutResetKeepsTheRunningConnection) {
  SegmentPlan plan;
  // The per-run reset: one segment over the whole file, fetched by slot 0.
  ASSERT_EQ(plan.planSegments(100000, true, 1), 1u);
  plan[0].pos = 5000;  // slot 0 has written its first bytes
  plan[0].owner = 0;
  // Stale values that a replan must overwrite (pos) or leave (owner).
  for (uint32_t k = 1; k < 10; ++k) plan[k] = Segment{1, 2, 3, 7};

  ASSERT_EQ(plan.planSegments(100000, false, 5), 4u);
  EXPECT_EQ(plan[0].start, 0u);
  EXPECT_EQ(plan[0].end, 3 * kU);
  EXPECT_EQ(plan[0].pos, 5000u);
  EXPECT_EQ(plan[0].owner, 0);
  // Starts at 1 because only segment 0 keeps its position; the later ones are put back to their
  // new starts, 24576, 49152 and 73728.
  for (uint32_t k = 1; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(plan[k].start, k * 3 * kU);
    EXPECT_EQ(plan[k].pos, plan[k].start);
    EXPECT_EQ(plan[k].owner, 7);  // a plan never touches owners
  }
  EXPECT_EQ(plan[3].end, 100000u);
}

TEST(PlanSegments, SwitchToOneStreamKeepsPositionAndCoversTheFile) {
  SegmentPlan plan;
  ASSERT_EQ(plan.planSegments(100000, true, 5), 4u);
  plan[0].pos = 20000;  // ran past its end into segment 1
  plan[0].owner = 0;
  ASSERT_EQ(plan.planSegments(100000, false, 1), 1u);
  EXPECT_EQ(plan[0].start, 0u);
  EXPECT_EQ(plan[0].end, 100000u);
  EXPECT_EQ(plan[0].pos, 20000u);
  EXPECT_EQ(plan[0].owner, 0);
}

TEST(PlanSegments, ResetClearsEveryEntryAndOwner) {
  SegmentPlan plan;
  for (auto& s : plan) s = Segment{1, 2, 3, 4};
  ASSERT_EQ(plan.planSegments(50000, true, 1), 1u);
  EXPECT_EQ(plan[0].pos, 0u);
  EXPECT_EQ(plan[0].end, 50000u);
  // The reset covers all ten entries, not just the one planned, so no owner from an earlier plan
  // survives further up.
  for (uint32_t k = 1; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(plan[k].start, 0u);
    EXPECT_EQ(plan[k].end, 0u);
    EXPECT_EQ(plan[k].pos, 0u);
    EXPECT_EQ(plan[k].owner, -1);
  }
}

TEST(SegmentPlan, ReleasingASegmentLeavesANewOwnerInPlace) {
  SegmentPlan plan;
  plan[2].owner = 3;
  plan[4].owner = 1;  // handed on by the plan while slot 3 still held it
  plan.releaseOwner(2, 3);
  // A release takes effect only while the named slot is still the owner. Clearing the entry
  // regardless would free a segment that slot 1 now holds.
  plan.releaseOwner(4, 3);
  EXPECT_EQ(plan[2].owner, -1);
  EXPECT_EQ(plan[4].owner, 1);
}

// No plan is made here: the maximum is taken over the table itself, up to its last index, and is 0
// when no mark is set.
TEST(SegmentPlan, FurthestReachIsTheMostOfAnySegment) {
  SegmentPlan plan;
  EXPECT_EQ(plan.furthestReach(), 0u);
  plan[1].reach = 70000;
  plan[7].reach = 90000;
  plan[9].reach = 10;
  EXPECT_EQ(plan.furthestReach(), 90000u);
}

}  // namespace
