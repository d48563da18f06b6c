// Settling a stream that ran past the end of its segment: swallow the
// segments it covered, take over the next one, or give up; keep the count of
// received bytes exact; close the connections that are no longer needed.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>

#include "support/engine_rig.h"

namespace {

using zebnet::Segment;
using zebnet::testing::EngineRig;

constexpr uint64_t kU = 8192;
constexpr uint32_t kNow = 5000;

struct FinishCase {
  const char* name;
  uint32_t count;
  Segment before[4];  // an owner >= 0 is a busy slot with a request for that segment
  uint64_t bytes[4];  // bytes on each slot's current request
  uint32_t slot;      // the slot whose wake-up is settled
  int64_t tickIn;
  uint32_t result;
  int64_t tickOut;
  int32_t freed;
  Segment after[4];
  uint32_t busyAfter;     // bit per slot still holding a request
  int32_t segmentOfSlot;  // the settled slot's segment afterwards
};

constexpr FinishCase kCases[] = {
    {"swallow the next, take over the one after from its idle owner",
     3,
     {{0, kU, 20000, 0}, {kU, 2 * kU, kU + 808, 1}, {2 * kU, 3 * kU, 2 * kU, 2}},
     {20000, 808, 0},
     0,
     20000 - kU,
     0,
     20000 - kU - 808,
     2,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 20000, 0}},
     0b001,
     2},
    {"swallow the next, then give up before an owner that is delivering and ahead",
     3,
     {{0, kU, 20000, 0}, {kU, 2 * kU, kU + 808, 1}, {2 * kU, 3 * kU, 22000, 2}},
     {20000, 808, 22000 - 2 * kU},
     0,
     20000 - kU,
     0,
     20000 - kU - 808 - (20000 - 2 * kU),
     0,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 22000, 2}},
     0b100,
     -1},
    {"swallow an owned segment, take over an unowned one: the swallowed owner is freed",
     3,
     {{0, kU, 20000, 0}, {kU, 2 * kU, kU + 808, 1}, {2 * kU, 3 * kU, 2 * kU, -1}},
     {20000, 808, 0},
     0,
     20000 - kU,
     0,
     20000 - kU - 808,
     1,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 20000, 0}},
     0b001,
     2},
    {"take over from a delivering owner the stream has just reached",
     2,
     {{0, kU, 9000, 0}, {kU, 2 * kU, 9000, 1}},
     {9000, 808},
     0,
     808,
     0,
     0,
     1,
     {{0, kU, kU, -1}, {kU, 2 * kU, 9000, 0}},
     0b01,
     1},
    {"give up before a complete segment even if its owner has no byte",
     2,
     {{0, kU, 9000, 0}, {kU, 2 * kU, 2 * kU, 1}},
     {9000, 0},
     0,
     808,
     0,
     0,
     0,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, 1}},
     0b10,
     -1},
    {"take over from an owner without a byte: the next segment moves back",
     2,
     {{0, kU, 10000, 0}, {kU, 2 * kU, 12000, 1}},
     {10000, 0},
     0,
     10000 - kU,
     0,
     -2000,  // 1808 new, 3808 already counted: the part up to 12000 is fetched again
     1,
     {{0, kU, kU, -1}, {kU, 2 * kU, 10000, 0}},
     0b01,
     1},
    {"take over an unowned segment the stream has reached: nobody is closed",
     2,
     {{0, kU, 9000, 0}, {kU, 2 * kU, kU, -1}},
     {9000},
     0,
     808,
     0,
     808,
     -1,
     {{0, kU, kU, -1}, {kU, 2 * kU, 9000, 0}},
     0b01,
     1},
    {"give up before an unowned segment that is further on",
     2,
     {{0, kU, 9000, 0}, {kU, 2 * kU, 12000, -1}},
     {9000},
     0,
     808,
     0,
     0,
     0,
     {{0, kU, kU, -1}, {kU, 2 * kU, 12000, -1}},
     0b00,
     -1},
    {"give up before a segment that is complete already",
     3,
     {{0, kU, 9000, 0}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 2 * kU, 2}},
     {9000, 0, 0},
     0,
     808,
     0,
     0,
     0,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 2 * kU, 2}},
     0b100,
     -1},
    {"swallow the last missing segment, give up before one finished to the end: file present",
     3,
     {{0, kU, 2 * kU + 100, 0}, {kU, 2 * kU, kU + 808, 1}, {2 * kU, 3 * kU, 3 * kU, -1}},
     {2 * kU + 100, 808, 0},
     0,
     1000,
     1,
     1000 - 808 - 100,
     0,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 3 * kU, -1}},
     0b000,
     -1},
    {"give up before a complete segment when that filled the file's last gap",
     3,
     {{0, kU, 9000, 0}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 3 * kU, -1}},
     {9000, 0, 0},
     0,
     808,
     1,
     0,
     0,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 3 * kU, -1}},
     0b000,
     -1},
    {"the last segment reaches the end while an earlier one is incomplete",
     2,
     {{0, kU, 4000, 0}, {kU, 2 * kU, 2 * kU, 1}},
     {4000, kU},
     1,
     1000,
     0,
     1000,
     1,
     {{0, kU, 4000, 0}, {kU, 2 * kU, 2 * kU, -1}},
     0b01,
     -1},
    {"the last segment reaches the end and everything before is complete",
     2,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, 1}},
     {0, kU},
     1,
     1000,
     1,
     1000,
     1,
     {{0, kU, kU, -1}, {kU, 2 * kU, 2 * kU, -1}},
     0b00,
     -1},
    {"one stream covers the rest of the file: both owners closed, the last named",
     3,
     {{0, kU, 3 * kU, 0}, {kU, 2 * kU, kU + 808, 1}, {2 * kU, 3 * kU, 2 * kU + 616, 2}},
     {3 * kU, 808, 616},
     0,
     2 * kU,
     1,
     2 * kU - 808 - 616,
     0,
     {{0, kU, 3 * kU, -1}, {kU, 2 * kU, 2 * kU, -1}, {2 * kU, 3 * kU, 3 * kU, -1}},
     0b000,
     -1},
    {"own segment not complete: nothing changes",
     2,
     {{0, kU, 8000, 0}, {kU, 2 * kU, kU + 5, 1}},
     {8000, 5},
     0,
     100,
     0,
     100,
     -1,
     {{0, kU, 8000, 0}, {kU, 2 * kU, kU + 5, 1}},
     0b11,
     0},
};

// The plan alone: positions, owners and the decision, without a connection.
TEST(FinishSegment, SettlesAsTheWorkedCasesSay) {
  for (const FinishCase& c : kCases) {
    SCOPED_TRACE(c.name);
    zebnet::engine::SegmentPlan plan;
    zebnet::engine::StreamFacts facts;
    facts.slot = c.slot;
    int32_t segmentOfSlot = -1;
    for (uint32_t k = 0; k < c.count; ++k) {
      plan[k] = c.before[k];
      if (c.before[k].owner >= 0) {
        facts.busyMask |= 1u << c.before[k].owner;
        if (static_cast<uint32_t>(c.before[k].owner) == c.slot)
          segmentOfSlot = static_cast<int32_t>(k);
      }
    }
    for (uint32_t k = 0; k < 4; ++k) facts.slotBytes[k] = c.bytes[k];

    const zebnet::engine::FinishDecision d = plan.finishSegment(segmentOfSlot, c.count, facts);
    EXPECT_EQ(d.fileComplete ? 1u : 0u, c.result);
    EXPECT_EQ(c.tickIn + d.takenBack, c.tickOut);
    EXPECT_EQ(d.freedSlot, c.freed);
    for (uint32_t k = 0; k < c.count; ++k) {
      SCOPED_TRACE(testing::Message() << "segment " << k);
      EXPECT_EQ(plan[k].start, c.after[k].start);
      EXPECT_EQ(plan[k].end, c.after[k].end);
      EXPECT_EQ(plan[k].pos, c.after[k].pos);
      EXPECT_EQ(plan[k].owner, c.after[k].owner);
    }
    EXPECT_EQ(facts.busyMask & ~d.closeMask, c.busyAfter);
    const bool closed = ((d.closeMask >> c.slot) & 1u) != 0;
    EXPECT_EQ(d.newSegment >= 0 ? d.newSegment : closed ? -1 : segmentOfSlot, c.segmentOfSlot);
  }
}

// The same cases on a live object: the connections the decision lets go are
// really closed, and the settled slot moves to the segment it took over.
TEST(FinishSegment, SettlingClosesExactlyTheConnectionsLetGo) {
  for (const FinishCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.setNow(kNow);
    for (uint32_t k = 0; k < c.count; ++k) {
      rig.obj.run.plan()[k] = Segment{c.before[k].start, c.before[k].end, c.before[k].start, -1};
    }
    rig.obj.run.mode().setOpenConnections(c.count);
    for (uint32_t k = 0; k < c.count; ++k) {
      if (c.before[k].owner >= 0) rig.makeBusy(static_cast<uint32_t>(c.before[k].owner), k);
    }
    for (uint32_t k = 0; k < c.count; ++k) rig.obj.run.plan()[k].pos = c.before[k].pos;
    for (uint32_t k = 0; k < 4; ++k) rig.obj.run.slots()[k].bytes = c.bytes[k];

    int64_t tick = c.tickIn;
    int32_t freed = -1;
    EXPECT_EQ(rig.obj.run.requests().settleStream(c.slot, tick, freed), c.result);
    EXPECT_EQ(tick, c.tickOut);
    EXPECT_EQ(freed, c.freed);
    for (uint32_t k = 0; k < c.count; ++k) {
      SCOPED_TRACE(testing::Message() << "segment " << k);
      EXPECT_EQ(rig.obj.run.plan()[k].pos, c.after[k].pos);
      EXPECT_EQ(rig.obj.run.plan()[k].owner, c.after[k].owner);
    }
    EXPECT_EQ(rig.obj.run.slots().busyMask(), c.busyAfter);
    for (uint32_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(testing::Message() << "slot " << k);
      EXPECT_EQ(rig.busy(k), ((c.busyAfter >> k) & 1u) != 0);
    }
    EXPECT_EQ(rig.obj.run.slots()[c.slot].segment, c.segmentOfSlot);
    // Every connection that is no longer busy was really closed.
    EXPECT_EQ(rig.http.openRequests(), static_cast<int>(std::bitset<32>(c.busyAfter).count()));
    EXPECT_EQ(rig.http.badCloses(), 0);
  }
}

TEST(FinishSegment, SlotWithoutSegmentIsLeftAlone) {
  EngineRig rig;
  rig.setSegments(
      {zebnet::testing::seg(0, kU, 2 * kU, -1), zebnet::testing::seg(kU, 2 * kU, kU, -1)});
  int64_t tick = 500;
  int32_t freed = -1;
  EXPECT_EQ(rig.obj.run.requests().settleStream(3, tick, freed), 0u);
  EXPECT_EQ(tick, 500);
  EXPECT_EQ(freed, -1);
  EXPECT_EQ(rig.obj.run.plan()[0].pos, 2 * kU);
  EXPECT_EQ(rig.obj.run.plan()[1].pos, kU);
}

// A slot that took over the next segment is no longer named by the segment it
// left.  A later stream that swallows that finished segment therefore leaves
// the slot working on its new segment.
TEST(FinishSegment, TakeOverReleasesTheFinishedSegment) {
  EngineRig rig;
  rig.setNow(kNow);
  rig.setSegments({zebnet::testing::seg(0, kU, 0, -1), zebnet::testing::seg(kU, 2 * kU, kU, -1),
                   zebnet::testing::seg(2 * kU, 3 * kU, 2 * kU, -1)});
  rig.makeBusy(0, 0);
  rig.makeBusy(1, 1);
  rig.makeBusy(2, 2);

  // Slot 1 finishes its segment and runs into segment 2, whose connection
  // has not delivered anything: slot 1 takes segment 2 over.
  rig.obj.run.plan()[0].pos = 4000;
  rig.obj.run.slots()[0].bytes = 4000;
  rig.obj.run.plan()[1].pos = 2 * kU + 116;
  rig.obj.run.slots()[1].bytes = kU + 116;
  int64_t tick = 500;
  int32_t freed = -1;
  EXPECT_EQ(rig.obj.run.requests().settleStream(1, tick, freed), 0u);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(tick, 500);
  EXPECT_EQ(rig.obj.run.slots()[1].segment, 2);
  EXPECT_EQ(rig.obj.run.plan()[2].owner, 1);
  EXPECT_EQ(rig.obj.run.plan()[1].owner, -1);
  EXPECT_FALSE(rig.busy(2));

  // Slot 0 then runs through segment 1 (finished by slot 1) and stops short
  // of slot 1's position in segment 2.
  rig.obj.run.plan()[0].pos = 2 * kU + 16;
  rig.obj.run.slots()[0].bytes = 2 * kU + 16;
  tick = 2 * kU + 16 - 4000;
  freed = -1;
  EXPECT_EQ(rig.obj.run.requests().settleStream(0, tick, freed), 0u);
  // Segment 1 was counted by slot 1 and segment 2's first 16 bytes by slot 1
  // too; slot 0 gives up and is the only slot closed.
  EXPECT_EQ(tick, static_cast<int64_t>(2 * kU + 16 - 4000) - static_cast<int64_t>(kU) - 16);
  EXPECT_EQ(freed, 0);
  EXPECT_TRUE(rig.busy(1));
  EXPECT_EQ(rig.obj.run.slots()[1].segment, 2);
  EXPECT_EQ(rig.obj.run.plan()[2].owner, 1);
  EXPECT_EQ(rig.obj.run.plan()[2].pos, 2 * kU + 116);
  EXPECT_FALSE(rig.busy(0));
  EXPECT_EQ(rig.obj.run.slots().busyMask(), 0b010u);
}

}  // namespace
