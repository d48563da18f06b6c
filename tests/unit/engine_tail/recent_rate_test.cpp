// Tail sharing's recent rate: over the last one to two seconds, so that a
// connection that stalls late (loss recovery over a lossy link) is the one
// whose segment is cut, although its average since its first window still
// shows it as fast as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/tail_sharing.h"
#include "support/engine_rig.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kU = 8192;
constexpr uint64_t kMiB = 1048576;
constexpr uint32_t kStartMs = 50000;

TEST(RecentRate, FollowsTheLastOneToTwoSteps) {
  // One sample every 250 ms: 200 KB/s for two seconds, then nothing.
  engine::SlotRate rate{};
  engine::advanceRecentRate(rate, kStartMs, 0);
  EXPECT_FALSE(rate.recentKnown);
  uint64_t bytes = 0;
  struct Step {
    uint32_t ms;  // since the start
    uint64_t add;
    bool known;
    uint32_t recent;
  };
  const Step steps[] = {
      {250, 50000, false, 0},       {750, 100000, false, 0},      {1000, 50000, true, 200000},
      {1500, 100000, true, 200000}, {2000, 100000, true, 200000}, {2500, 0, true, 133333},
      {3000, 0, true, 0},           {3500, 0, true, 0},           {4000, 300000, true, 300000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ms);
    bytes += s.add;
    engine::advanceRecentRate(rate, kStartMs + s.ms, bytes);
    EXPECT_EQ(rate.recentKnown, s.known);
    if (s.known) {
      EXPECT_EQ(rate.recent, s.recent);
    }
  }
}

// One mirror, two busy connections with the last two segments; slot 0 idles.
// Slot 1 has less left but has brought nothing for the last second and a
// half; slot 2 runs steadily.  Both averages since their first windows say
// slot 2 finishes last.
class RecentRig : public EngineRig {
 public:
  static constexpr uint32_t kSteady = 180000;
  static constexpr uint32_t kWasFast = 400000;
  static constexpr uint64_t kPer = 8 * kMiB;
  static constexpr uint64_t kLeftStalled = 1536 * 1024;
  static constexpr uint64_t kLeftSteady = 2 * kMiB;

  // A run sharing tails, its start value as `setup` makes it.
  explicit RecentRig(const Setup& setup = {})
      : EngineRig(1, [&](RunBuilder& b) {
          b.tailSharing();
          if (setup) setup(b);
        }) {
    obj.run.mirrors().notePeakSpeed(0, kWasFast);
    clock.set(kStartMs);
  }

  // Plays both requests on the fake clock, a pass every 250 ms for five
  // seconds: slot 1 at kWasFast for three and a half, then at `late`.
  void play(uint32_t late) {
    obj.status.contentLength = 3 * kPer;
    setSegments({seg(0, kPer, kPer, -1), seg(kPer, 2 * kPer, kPer, -1),
                 seg(2 * kPer, 3 * kPer, 2 * kPer, -1)});
    makeBusy(0, 0);
    obj.run.requests().closeSlot(0);
    makeBusy(1, 1);
    makeBusy(2, 2);
    for (uint32_t ms = 0; ms <= 5000; ms += 250) {
      const uint32_t now = kStartMs + ms;
      clock.set(now);
      if (ms > 0) advance(1, (ms <= 3500 ? kWasFast : late) / 4);
      if (ms > 0) advance(2, kSteady / 4);
      obj.run.tailSharing().measureRates(now);
    }
    // Where the segments stand at the end of the play.
    Segment& stalled = obj.run.plan()[1];
    Segment& steady = obj.run.plan()[2];
    ASSERT_LT(stalled.pos, stalled.end - kLeftStalled);
    ASSERT_LT(steady.pos, steady.end - kLeftSteady);
    stalled.pos = stalled.end - kLeftStalled;
    steady.pos = steady.end - kLeftSteady;
  }

 private:
  void advance(uint32_t slot, uint64_t bytes) {
    obj.run.slots()[slot].bytes += bytes;
    obj.run.plan()[obj.run.slots()[slot].segment].pos += bytes;
  }
};

TEST(RecentRate, TheSegmentOfAConnectionThatSlowedDownLateIsCut) {
  struct Case {
    const char* name;
    uint32_t late;       // slot 1's rate over the last second and a half
    uint64_t rateLimit;  // the host's
    int32_t cut;         // the segment cut; -1: slot 1 given up
  };
  const Case cases[] = {
      {"crawling: the owner keeps the least", 20000, 0, 1},
      {"stalled: its rest is moved", 0, 0, -1},
      {"a host's rate limit keeps the average", 0, 1048576, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecentRig rig([&](RunBuilder& b) { b.rateLimit(c.rateLimit); });
    TestRun& o = rig.obj;
    rig.play(c.late);
    const engine::SlotRate& late = o.run.slotRates()[1];
    ASSERT_TRUE(late.recentKnown);
    EXPECT_EQ(late.recent, c.late);
    EXPECT_GT(late.rate, RecentRig::kSteady);  // the average still says fast
    ASSERT_TRUE(o.run.slotRates()[2].recentKnown);
    EXPECT_EQ(o.run.slotRates()[2].recent, RecentRig::kSteady);
    const uint64_t stalledPos = o.run.plan()[1].pos;

    const size_t before = rig.http.requestCount();
    ASSERT_TRUE(o.run.tailSharing().shareTail(o.run.tailMode(), 0));
    ASSERT_EQ(rig.http.requestCount(), before + 1);
    if (c.cut < 0) {
      // Nothing cut: slot 1's request is closed and slot 0 asks for the
      // whole rest of the segment.
      EXPECT_EQ(o.run.mode().openConnections(), 3u);
      EXPECT_FALSE(rig.busy(1));
      EXPECT_EQ(o.run.plan()[1].owner, 0);
      EXPECT_EQ(o.run.plan()[1].end, 2 * RecentRig::kPer);
      EXPECT_EQ(o.run.slots()[0].segment, 1);
      EXPECT_EQ(rangeLine(rig.http.request(before)),
                "Range: bytes=" + std::to_string(stalledPos) + "-" +
                    std::to_string(2 * RecentRig::kPer - 1) + "\r\n");
      continue;
    }
    ASSERT_EQ(o.run.mode().openConnections(), 4u);
    EXPECT_TRUE(rig.busy(1));
    const Segment& cut = o.run.plan()[c.cut];
    const Segment& fresh = o.run.plan()[c.cut + 1];
    EXPECT_EQ(fresh.owner, 0);
    EXPECT_EQ(fresh.start, cut.end);
    if (c.cut == 1) {
      // The owner keeps only the least ahead of its position.
      EXPECT_EQ(cut.end, (stalledPos + engine::kTailMinBytes + kU - 1) / kU * kU);
      EXPECT_EQ(fresh.end, 2 * RecentRig::kPer);
    } else {
      EXPECT_EQ(fresh.end, 3 * RecentRig::kPer);
      EXPECT_EQ(o.run.plan()[1].end, 2 * RecentRig::kPer);  // the stalled one untouched
    }
  }
}

}  // namespace
}  // namespace zebnet::testing
