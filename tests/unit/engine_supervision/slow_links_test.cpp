// Replacing slow connections, employing a slot that the segment plan freed,
// and the settling of a stream from within the supervision pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/engine_rig.h"
#include "support/supervision_times.h"

namespace {

using zebnet::testing::addedHeader;
using zebnet::testing::EngineRig;
using zebnet::testing::FakeNetRequest;
using zebnet::testing::seg;
using zebnet::testing::setLastData;
using zebnet::testing::setSample;
using zebnet::testing::setStart;

constexpr uint64_t kU = 8192;
constexpr uint32_t kStart = 1000;
constexpr uint32_t kNow = kStart + 100;
constexpr uint32_t kRefused = 12029;  // what the client answers once requests fail

// A run 100 s old with plenty received, over `count` segments of 64 units.
void startRun(EngineRig& rig, uint32_t count) {
  setStart(rig.obj.run.supervision(), kStart);
  setSample(rig.obj.run.supervision(), kNow - 1);
  setLastData(rig.obj.run.supervision(), kNow - 1);
  rig.obj.status.receivedLength = 100u << 20;
  rig.obj.status.contentLength = count * 64 * kU;
  for (uint32_t k = 0; k < count; ++k) {
    rig.obj.run.plan()[k] = zebnet::Segment{k * 64 * kU, (k + 1) * 64 * kU, k * 64 * kU, -1};
  }
  rig.obj.run.mode().setOpenConnections(count);
  rig.setNow(kNow);
}

// A busy slot on its segment, 61 s old, running at `speed` bytes per second.
void judgedSlot(EngineRig& rig, uint32_t slot, uint32_t speed) {
  rig.obj.run.plan()[slot].pos = rig.obj.run.plan()[slot].start + 1000;
  rig.makeBusy(slot, slot, kNow, 61, uint64_t{speed} * 61);
}

void failEveryRequest(EngineRig& rig) {
  rig.http.failOpens([](const FakeNetRequest&) { return kRefused; });
}

bool pass(EngineRig& rig, int32_t slot, int64_t& tick, uint32_t& done) {
  return rig.obj.run.supervision().superviseTick(rig.obj.run.readClock(), slot, tick, done);
}

bool pass(EngineRig& rig) {
  int64_t tick = 0;
  uint32_t done = 0;
  return pass(rig, -1, tick, done);
}

// ---- slow links ------------------------------------------------------------

struct SlowCase {
  const char* name;
  uint32_t best;  // speed of slot 0; 0: slot 0 idle
  uint32_t other;
  bool replaced;
};

constexpr SlowCase kSlowCases[] = {
    {"ratio 10 but at least 16384: stays", 200000, 20000, false},
    {"ratio 12 just below 16384: replaced", 200000, 16383, true},
    {"ratio 12 at exactly 16384: stays", 200000, 16384, false},
    {"ratio 6: stays", 2000, 300, false},
    {"ratio 9 below 16384: replaced", 9 * 300, 300, true},
    {"ratio 8: stays", 9 * 300 - 1, 300, false},
    {"alone below 256: replaced", 0, 255, true},
    {"alone at 256: stays", 0, 256, false},
    {"as fast as the best: stays", 50000, 50000, false},
};

TEST(SlowLinks, JudgedConnectionIsReplacedByTheRatioAndAbsoluteRules) {
  for (const SlowCase& c : kSlowCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    startRun(rig, 2);
    if (c.best != 0) judgedSlot(rig, 0, c.best);
    judgedSlot(rig, 1, c.other);
    const size_t before = rig.http.requestCount();
    const uint64_t oldRequest = rig.obj.run.slots()[1].requestId;

    ASSERT_TRUE(pass(rig));
    EXPECT_EQ(rig.http.requestCount(), before + (c.replaced ? 1 : 0));
    EXPECT_TRUE(rig.busy(1));
    EXPECT_EQ(rig.obj.run.slots()[1].requestId != oldRequest, c.replaced);
    if (c.replaced) {
      // A fresh request for the same segment from where it stands.
      const zebnet::testing::FakeNetRequest fresh = rig.http.request(before);
      EXPECT_EQ(addedHeader(fresh, "Range"), "bytes=" + std::to_string(64 * kU + 1000) + "-");
      EXPECT_TRUE(rig.http.request(before - 1).closed);
      EXPECT_EQ(rig.obj.run.slots()[1].segment, 1);
      EXPECT_EQ(rig.obj.run.plan()[1].owner, 1);
      EXPECT_EQ(rig.obj.run.slots()[1].curSpeed, 0u);
      EXPECT_EQ(rig.obj.run.slots()[1].startTime, kNow);
    } else {
      EXPECT_EQ(rig.obj.run.slots()[1].curSpeed, c.other);
    }
    if (c.best != 0) {
      EXPECT_EQ(rig.obj.run.slots()[0].curSpeed, c.best);  // the best one is never replaced
    }
  }
}

TEST(SlowLinks, YoungRequestIsLeftAloneAndAnOldSlowOneReplacedInTheSamePass) {
  {
    SCOPED_TRACE("30 s, 500000 bytes");
    EngineRig rig;
    startRun(rig, 1);
    rig.makeBusy(0, 0, kNow, 30, 500000);
    ASSERT_TRUE(pass(rig));
    EXPECT_EQ(rig.obj.run.slots()[0].curSpeed, 0u);
    EXPECT_EQ(rig.http.requestCount(), 1u);
  }
  {
    SCOPED_TRACE("61 s, 100 bytes");
    EngineRig rig;
    startRun(rig, 1);
    rig.makeBusy(0, 0, kNow, 61, 100);
    ASSERT_TRUE(pass(rig));
    EXPECT_EQ(rig.http.requestCount(), 2u);
    EXPECT_TRUE(rig.http.request(0).closed);
    EXPECT_TRUE(rig.busy(0));
    EXPECT_EQ(rig.obj.run.slots().busyMask(), 1u);
  }
}

TEST(SlowLinks, SingleStreamIsNeverReplaced) {
  EngineRig rig;
  startRun(rig, 1);
  rig.obj.run.mode().setSingleStream(1);
  rig.obj.run.plan()[0].pos = 5000;
  rig.makeBusy(0, 0, kNow, 61, 100);
  const uint64_t stream = rig.obj.run.slots()[0].requestId;
  ASSERT_TRUE(pass(rig));
  EXPECT_EQ(rig.obj.run.slots()[0].curSpeed, 1u);  // judged, and far too slow
  EXPECT_EQ(rig.obj.run.slots()[0].requestId, stream);
  EXPECT_EQ(rig.http.requestCount(), 1u);
  EXPECT_FALSE(rig.http.request(0).closed);
}

struct DropCase {
  const char* name;
  int32_t waking;  // the slot of this wake-up
  uint64_t received;
  int64_t tickOut;
};

constexpr DropCase kDropCases[] = {
    {"replaced slot woke, nothing counted yet: the wake-up's bytes are dropped", 0, 0, 0},
    {"replaced slot woke, bytes counted before: kept", 0, 5000, 100},
    {"another slot woke: kept", 1, 0, 100},
};

TEST(SlowLinks, ReplacingTheWakingSlotOfAFirstWakeUpDropsItsBytes) {
  for (const DropCase& c : kDropCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    startRun(rig, 2);
    setStart(rig.obj.run.supervision(), kNow - 61);  // the overall rate is not checked yet
    rig.obj.status.receivedLength = c.received;
    rig.makeBusy(0, 0, kNow, 61, 0);  // becomes 100 bytes in 61 s: replaced
    judgedSlot(rig, 1, 1000);         // slow too, but above 256 and best
    rig.obj.run.plan()[0].pos = 100;
    int64_t tick = 100;
    uint32_t done = 0;
    if (c.waking == 1) {
      rig.obj.run.slots()[0].bytes = 100;
      rig.obj.run.plan()[1].pos += 100;
    }
    ASSERT_TRUE(pass(rig, c.waking, tick, done));
    EXPECT_EQ(tick, c.tickOut);
    EXPECT_EQ(rig.http.requestCount(), 3u);  // slot 0 replaced, slot 1 not
  }
}

TEST(SlowLinks, FailedReplacementEndsTheRunOnlyWhenNothingElseIsBusy) {
  {
    SCOPED_TRACE("alone");
    EngineRig rig;
    startRun(rig, 1);
    rig.makeBusy(0, 0, kNow, 61, 100);
    failEveryRequest(rig);
    EXPECT_FALSE(pass(rig));
    EXPECT_EQ(rig.obj.run.slots().busyMask(), 0u);
    EXPECT_NE(rig.obj.status.code(), 0);
  }
  {
    SCOPED_TRACE("beside a busy slot");
    EngineRig rig;
    startRun(rig, 2);
    judgedSlot(rig, 0, 200000);
    judgedSlot(rig, 1, 300);
    failEveryRequest(rig);
    EXPECT_TRUE(pass(rig));
    EXPECT_FALSE(rig.busy(1));
    EXPECT_TRUE(rig.busy(0));
    EXPECT_EQ(rig.obj.run.slots().busyMask(), 1u);
    EXPECT_EQ(rig.obj.run.plan()[1].owner, -1);
  }
}

// ---- freed slot ------------------------------------------------------------

// Three segments; slot 2 finishes the last one while segment 1 has lost its
// connection (or, with segment1Owner >= 0, is still fetched by that slot).
enum class First { kBusy, kCompleteUnowned, kUnfinishedUnowned };

void lastSegmentFinishes(EngineRig& rig, int32_t segment1Owner, First first = First::kBusy) {
  startRun(rig, 3);
  setStart(rig.obj.run.supervision(), kNow - 5);
  rig.obj.status.receivedLength = 0;
  if (first == First::kBusy) rig.makeBusy(0, 0, kNow, 5, 1000);
  rig.obj.run.plan()[0].pos = first == First::kCompleteUnowned ? 64 * kU : 1000;
  if (segment1Owner >= 0) rig.makeBusy(static_cast<uint32_t>(segment1Owner), 1, kNow, 5, 100);
  rig.obj.run.plan()[1].pos = 64 * kU + 100;
  rig.makeBusy(2, 2, kNow, 5, 64 * kU);
  rig.obj.run.plan()[2].pos = 3 * 64 * kU;
}

struct FreedCase {
  const char* name;
  First first;
  int32_t segment;  // the segment the freed slot 2 is put on
  uint64_t from;    // where its request starts
};

constexpr FreedCase kFreedCases[] = {
    {"segment 0 busy: segment 1", First::kBusy, 1, 64 * kU + 100},
    {"segment 0 complete: segment 1", First::kCompleteUnowned, 1, 64 * kU + 100},
    {"segment 0 unfinished and unowned: the lowest one, segment 0", First::kUnfinishedUnowned, 0,
     1000},
};

TEST(FreedSlot, TakesTheFirstUnfinishedSegmentWithoutOwner) {
  for (const FreedCase& c : kFreedCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    lastSegmentFinishes(rig, -1, c.first);
    const size_t before = rig.http.requestCount();
    int64_t tick = 4000;
    uint32_t done = 0;
    ASSERT_TRUE(pass(rig, 2, tick, done));
    EXPECT_EQ(done, 0u);
    // The plan closed slot 2 at the end of the file; the pass puts it on the
    // segment from where that segment stands.
    EXPECT_TRUE(rig.http.request(before - 1).closed);
    ASSERT_EQ(rig.http.requestCount(), before + 1);
    EXPECT_EQ(addedHeader(rig.http.request(before), "Range"),
              "bytes=" + std::to_string(c.from) + "-");
    EXPECT_TRUE(rig.busy(2));
    EXPECT_EQ(rig.obj.run.slots()[2].segment, c.segment);
    EXPECT_EQ(rig.obj.run.plan()[c.segment].owner, 2);
    EXPECT_EQ(rig.obj.run.slots().busyMask(), c.first == First::kBusy ? 0b101u : 0b100u);
    // The bytes of this wake-up were all new and stay counted, even though
    // nothing had been counted before and the freed slot is the waking one.
    EXPECT_EQ(tick, 4000);
  }
}

TEST(FreedSlot, StaysIdleWhenEverySegmentIsTaken) {
  EngineRig rig;
  lastSegmentFinishes(rig, 1);
  int64_t tick = 4000;
  uint32_t done = 0;
  ASSERT_TRUE(pass(rig, 2, tick, done));
  EXPECT_FALSE(rig.busy(2));
  EXPECT_EQ(rig.http.requestCount(), 3u);
  EXPECT_EQ(rig.obj.run.slots().busyMask(), 0b011u);
}

TEST(FreedSlot, AStreamThatEndedIsNotLeftOnTheSegmentItTookOver) {
  // Slot 0's connection was dropped 500 bytes into segment 1, whose own
  // connection has not delivered yet: the ended stream takes segment 1 over
  // but can never fetch it, so the slot is freed and asks again from there.
  EngineRig rig;
  startRun(rig, 3);
  setStart(rig.obj.run.supervision(), kNow - 5);
  rig.makeBusy(0, 0, kNow, 5, 64 * kU + 500);
  rig.obj.run.plan()[0].pos = 64 * kU + 500;
  rig.makeBusy(1, 1, kNow, 5, 0);
  rig.makeBusy(2, 2, kNow, 5, 100);
  rig.obj.run.plan()[2].pos = 2 * 64 * kU + 100;
  const size_t before = rig.http.requestCount();
  int64_t tick = 1000;
  uint32_t done = 1;  // the response on slot 0 has ended with its segment complete
  ASSERT_TRUE(pass(rig, 0, tick, done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(rig.http.request(0).closed);  // slot 0's ended request
  EXPECT_TRUE(rig.http.request(1).closed);  // segment 1's idle connection
  ASSERT_EQ(rig.http.requestCount(), before + 1);
  EXPECT_EQ(addedHeader(rig.http.request(before), "Range"),
            "bytes=" + std::to_string(64 * kU + 500) + "-");
  EXPECT_TRUE(rig.busy(0));
  EXPECT_EQ(rig.obj.run.slots()[0].segment, 1);
  EXPECT_EQ(rig.obj.run.plan()[1].owner, 0);
  EXPECT_EQ(rig.obj.run.slots().busyMask(), 0b101u);
}

TEST(FreedSlot, FailedIssueEndsTheRunWhenNothingElseIsBusy) {
  EngineRig rig;
  startRun(rig, 2);
  setStart(rig.obj.run.supervision(), kNow - 5);
  rig.obj.run.plan()[0].pos = 100;  // its connection is gone
  rig.makeBusy(1, 1, kNow, 5, 64 * kU);
  rig.obj.run.plan()[1].pos = 2 * 64 * kU;
  failEveryRequest(rig);
  int64_t tick = 1000;
  uint32_t done = 0;
  EXPECT_FALSE(pass(rig, 1, tick, done));
  EXPECT_EQ(rig.obj.run.slots().busyMask(), 0u);
  EXPECT_EQ(rig.obj.status.code(), static_cast<int32_t>(kRefused));
}

// ---- settling from the pass ------------------------------------------------

TEST(Settling, StreamThatCoversTheRestCompletesTheFile) {
  EngineRig rig;
  startRun(rig, 3);
  setStart(rig.obj.run.supervision(), kNow - 5);
  rig.makeBusy(0, 0, kNow, 5, 0);
  rig.makeBusy(1, 1, kNow, 5, 808);
  rig.makeBusy(2, 2, kNow, 5, 616);
  rig.obj.run.plan()[1].pos += 808;
  rig.obj.run.plan()[2].pos += 616;
  rig.obj.run.plan()[0].pos = 3 * 64 * kU;
  int64_t tick = 3 * 64 * kU;
  uint32_t done = 0;
  ASSERT_TRUE(pass(rig, 0, tick, done));
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(tick, static_cast<int64_t>(3 * 64 * kU) - 808 - 616);
  EXPECT_EQ(rig.obj.run.slots().busyMask(), 0u);
  EXPECT_EQ(rig.http.openRequests(), 0);
}

TEST(Settling, SingleStreamIsNotSettled) {
  EngineRig rig;
  startRun(rig, 1);
  rig.obj.run.mode().setSingleStream(1);
  setStart(rig.obj.run.supervision(), kNow - 5);
  rig.obj.status.contentLength = 0;  // a stream without a known length
  rig.obj.run.plan()[0] = zebnet::Segment{0, 0, 0, -1};
  rig.makeBusy(0, 0, kNow, 5, 0);
  rig.obj.run.plan()[0].pos = 5000;
  int64_t tick = 5000;
  uint32_t done = 0;
  ASSERT_TRUE(pass(rig, 0, tick, done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(tick, 5000);
  EXPECT_TRUE(rig.busy(0));
}

}  // namespace
