// Tail sharing on the fake clock and the scripted client: where a segment is
// cut, when it is not, how the table makes room, that every byte is still
// counted once, that a record written right after a cut reads back, and
// when a connection far behind is moved to the fastest mirror.
#include "engine/tail_sharing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/resume_record.h"
#include "engine/supervision.h"
#include "support/engine_rig.h"
#include "support/mirror_setup.h"
#include "support/supervision_times.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kU = 8192;
constexpr uint64_t kMiB = 1048576;
constexpr uint32_t kFast = 16 * 1048576;
constexpr uint32_t kSlow = 524288;
constexpr uint32_t kNowMs = 50000;

// Bytes present according to the table (what receivedLength must equal).
uint64_t present(const TestRun& o) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < o.run.mode().openConnections(); ++i) {
    const Segment& s = o.run.plan()[i];
    sum += (s.pos < s.end ? s.pos : s.end) - s.start;
  }
  return sum;
}

// Three mirrors: 0 fast, 1 middle, 2 slow.  The peaks are what earlier
// connections showed; the order ranks mirror 1 first, so a request that goes
// to mirror 0 went there because it is the fastest.
class TailRig : public EngineRig {
 public:
  // A run sharing tails unless `setup` says otherwise.
  explicit TailRig(const Setup& setup = {})
      : EngineRig(3, [&](RunBuilder& b) {
          b.tailSharing();
          if (setup) setup(b);
        }) {
    obj.run.mirrors().notePeakSpeed(0, kFast);
    obj.run.mirrors().notePeakSpeed(1, 4 * 1048576);
    obj.run.mirrors().notePeakSpeed(2, kSlow);
    measuredSpeeds(obj.run.mirrors(), 0, 1000);
    measuredSpeeds(obj.run.mirrors(), 1, 4 * 1048576);
    measuredSpeeds(obj.run.mirrors(), 2, 500);
    clock.set(kNowMs);
  }

  // A busy slot on `server` for `segment`, measured at `rate`.
  void own(uint32_t slot, uint32_t segment, uint32_t server, uint32_t rate) {
    // Every other server passed over once.  Skips of the servers ranked
    // after the chosen one are cleared by the choice itself; those before it
    // make it pass over them (so no skip is left from an earlier choice).
    for (uint32_t i = 0; i < 3; ++i) {
      if (i != server) obj.run.mirrors().skipOnce(i);
    }
    makeBusy(slot, segment);
    ASSERT_EQ(obj.run.slots()[slot].server, server);
    obj.run.tailSharing().placeRate(
        slot, engine::SlotRate{obj.run.slots()[slot].requestId, kNowMs - 2000, 0, true, rate});
    obj.run.slots()[slot].bytes = 2 * kMiB;
  }
};

TEST(TailBoundary, CutsWhereBothFinishTogetherOnAWholeUnit) {
  struct Case {
    const char* name;
    uint64_t pos, end;
    uint32_t owner, fresh;
    uint64_t expected;  // 0: no cut
  };
  const Case cases[] = {
      // Equal speeds: the middle of the remaining range.
      {"equal", 0, 64 * kMiB, kFast, kFast, 32 * kMiB},
      // A quarter of the speed: a fifth of the range stays, rounded to a unit.
      {"quarter", 8 * kMiB, 8 * kMiB + 50 * kMiB, kFast / 4, kFast,
       (8 * kMiB + 10 * kMiB + kU / 2) / kU * kU},
      // Far slower (ratio 32): the owner keeps only a quarter second.
      {"far slower", 1000, 26 * kMiB, kSlow, kFast, (1000 + kSlow / 4 + kU - 1) / kU * kU},
      // The cut would save less than half a second.
      {"small gain", 0, 8 * kMiB, kFast, kFast, 0},
      // Too short for the owner's second plus a new segment of 1 MiB.
      {"too short", 0, kMiB + 65536, kSlow / 2, kFast, 0},
      {"complete", 5 * kMiB, 5 * kMiB, kSlow, kFast, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t b = engine::tailBoundary(c.pos, c.end, c.owner, c.fresh, kU);
    EXPECT_EQ(b, c.expected);
    if (b != 0) {
      EXPECT_EQ(b % kU, 0u);
      EXPECT_GT(b, c.pos);
      EXPECT_LE(b + engine::kTailMinNewBytes, c.end);
    }
  }
}

TEST(TailSharing, FreedSlotTakesTheFarEndOfTheSlowSegmentFromTheFastestMirror) {
  TailRig rig;
  TestRun& o = rig.obj;
  const uint64_t per = 32 * kMiB;
  o.status.contentLength = 3 * per;
  rig.setSegments({seg(0, per, per, -1), seg(per, 2 * per, per + kMiB, -1),
                   seg(2 * per, 3 * per, 3 * per, -1)});
  rig.own(1, 1, 2, kSlow);
  const size_t before = rig.http.requestCount();

  ASSERT_TRUE(o.run.tailSharing().shareTail(o.run.tailMode(), 0));

  ASSERT_EQ(o.run.mode().openConnections(), 4u);
  const uint64_t b = (per + kMiB + kSlow / 4 + kU - 1) / kU * kU;
  EXPECT_EQ(o.run.plan()[1].end, b);
  EXPECT_EQ(o.run.plan()[1].owner, 1);
  EXPECT_EQ(o.run.plan()[2].start, b);
  EXPECT_EQ(o.run.plan()[2].end, 2 * per);
  EXPECT_EQ(o.run.plan()[2].pos, b);
  EXPECT_EQ(o.run.plan()[2].owner, 0);
  EXPECT_EQ(o.run.slots()[0].segment, 2);
  EXPECT_EQ(o.run.slots()[1].segment, 1);
  EXPECT_EQ(o.run.plan()[3].start, 2 * per);  // the complete one moved up
  ASSERT_EQ(rig.http.requestCount(), before + 1);
  const FakeNetRequest fresh = rig.http.request(before);
  EXPECT_EQ(fresh.target.host, "mirror0.test");  // not mirror 1, which the order ranks first
  ASSERT_NE(rangeLine(fresh), "");
  // Up to the segment's end: the next segment is complete.
  EXPECT_EQ(rangeLine(fresh),
            "Range: bytes=" + std::to_string(b) + "-" + std::to_string(2 * per - 1) + "\r\n");
}

TEST(TailSharing, NothingIsCutWhenItDoesNotPay) {
  struct Case {
    const char* name;
    bool singleStream;
    uint32_t ownerRate;
    uint64_t remaining;
    bool lengthKnown;
  };
  const Case cases[] = {
      {"equal speed, short remainder", false, kFast, 6 * kMiB, true},
      {"single stream", true, kSlow, 20 * kMiB, true},
      {"length unknown", false, kSlow, 20 * kMiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailRig rig;
    TestRun& o = rig.obj;
    const uint64_t per = 32 * kMiB;
    o.status.contentLength = c.lengthKnown ? 2 * per : 0;
    rig.setSegments(
        {seg(0, c.lengthKnown ? per : 0, per, -1), seg(per, 2 * per, 2 * per - c.remaining, -1)});
    rig.own(1, 1, c.ownerRate == kFast ? 0 : 2, c.ownerRate);
    o.run.mode().setSingleStream(c.singleStream ? 1 : 0);
    const size_t before = rig.http.requestCount();
    ASSERT_TRUE(o.run.tailSharing().shareTail(o.run.tailMode(), 0));
    EXPECT_EQ(o.run.mode().openConnections(), 2u);
    EXPECT_EQ(o.run.plan()[1].end, 2 * per);
    EXPECT_EQ(rig.http.requestCount(), before);
    EXPECT_EQ(o.run.slots()[0].request.get(), nullptr);
  }
}

// Ten segments: 0 and 1 complete and free, 2..8 busy on the fast mirror with
// little left, 9 slow with much left.
void tenSegments(TailRig& rig, bool mergeable) {
  TestRun& o = rig.obj;
  const uint64_t per = 16 * kMiB;
  o.status.contentLength = 10 * per;
  for (uint32_t i = 0; i < 10; ++i) o.run.plan()[i] = seg(i * per, (i + 1) * per, i * per, -1);
  o.run.mode().setOpenConnections(10);
  o.run.plan()[0].pos = per;
  o.run.plan()[1].pos = 2 * per;
  if (!mergeable) {
    // Nothing complete: segment 0 lacks its second half (with ten slots one
    // segment would be the freed slot's own work; here it only blocks the
    // merge), segment 1 is busy.
    o.run.plan()[0].pos = per / 2;
    o.run.plan()[1].pos = per + kMiB;
  }
  for (uint32_t i = 2; i < 9; ++i) {
    o.run.plan()[i].pos = (i + 1) * per - kMiB;
    rig.own(i, i, 0, kFast);
  }
  o.run.plan()[9].pos = 9 * per + kMiB;
  rig.own(9, 9, 2, kSlow);
  if (!mergeable) rig.own(1, 1, 0, kFast);
}

TEST(TailSharing, FullTableMergesACompleteSegmentIntoItsFollower) {
  TailRig rig;
  TestRun& o = rig.obj;
  tenSegments(rig, true);
  const uint64_t before = present(o);
  ASSERT_TRUE(o.run.tailSharing().shareTail(o.run.tailMode(), 0));
  ASSERT_EQ(o.run.mode().openConnections(), 10u);
  // Segment 0 went into segment 1, which now starts at 0 and is complete.
  EXPECT_EQ(o.run.plan()[0].start, 0u);
  EXPECT_TRUE(o.run.plan()[0].complete());
  for (uint32_t k = 2; k < 9; ++k) {
    EXPECT_EQ(o.run.slots()[k].segment, static_cast<int32_t>(k - 1)) << k;
    EXPECT_EQ(o.run.plan()[k - 1].owner, static_cast<int32_t>(k));
  }
  EXPECT_EQ(o.run.slots()[9].segment, 8);
  EXPECT_EQ(o.run.slots()[0].segment, 9);
  EXPECT_EQ(o.run.plan()[8].end, o.run.plan()[9].start);
  EXPECT_EQ(o.run.plan()[9].end, o.status.contentLength.load());
  EXPECT_EQ(present(o), before);
  resume::RecordEntry entries[kMaxSegments];
  engine::toRecordEntries(o.run.plan().data(), o.run.mode().openConnections(), entries);
  EXPECT_TRUE(
      resume::entriesConsistent(entries, o.run.mode().openConnections(), o.status.contentLength));
}

TEST(TailSharing, FullTableWithNothingToMergeStaysAsItIs) {
  TailRig rig;
  TestRun& o = rig.obj;
  tenSegments(rig, false);
  Segment saved[kMaxSegments];
  for (uint32_t i = 0; i < kMaxSegments; ++i) saved[i] = o.run.plan()[i];
  const size_t requests = rig.http.requestCount();
  ASSERT_TRUE(o.run.tailSharing().shareTail(o.run.tailMode(), 0));
  EXPECT_EQ(o.run.mode().openConnections(), 10u);
  for (uint32_t i = 0; i < kMaxSegments; ++i) {
    EXPECT_EQ(o.run.plan()[i].start, saved[i].start);
    EXPECT_EQ(o.run.plan()[i].end, saved[i].end);
    EXPECT_EQ(o.run.plan()[i].pos, saved[i].pos);
  }
  EXPECT_EQ(rig.http.requestCount(), requests);
}

// After a cut, the old owner runs past the new boundary: it gives up when the
// new stream is ahead, or swallows the new segment when it covered all of it;
// either way the counted bytes equal the bytes present.
TEST(TailSharing, BytesAreCountedOnceAcrossACutAndWhatTheOldOwnerDoesNext) {
  for (const bool swallow : {false, true}) {
    SCOPED_TRACE(swallow ? "swallow" : "give up");
    TailRig rig;
    TestRun& o = rig.obj;
    const uint64_t per = 32 * kMiB;
    o.status.contentLength = 3 * per;
    rig.setSegments({seg(0, per, per, -1), seg(per, 2 * per, per + kMiB, -1),
                     seg(2 * per, 3 * per, 2 * per + 3 * kMiB, -1)});
    rig.own(1, 1, 2, kFast / 4);
    rig.own(2, 2, 0, kFast);
    auto counted = static_cast<int64_t>(present(o));
    ASSERT_TRUE(o.run.tailSharing().shareTail(o.run.tailMode(), 0));
    ASSERT_EQ(o.run.mode().openConnections(), 4u);
    EXPECT_EQ(static_cast<int64_t>(present(o)), counted);
    const uint64_t b = o.run.plan()[2].start;
    const uint64_t newEnd = o.run.plan()[2].end;

    if (!swallow) {
      // The new stream delivers first, then the old one crosses the cut.
      o.run.plan()[2].pos += kMiB;
      o.run.slots()[0].bytes = kMiB;
      counted += kMiB;
    }
    const uint64_t oldPos = o.run.plan()[1].pos;
    const uint64_t crossed = swallow ? newEnd : b + 8192;
    int64_t tick = static_cast<int64_t>(crossed - oldPos);
    o.run.plan()[1].pos = crossed;
    int32_t freed = -1;
    EXPECT_EQ(o.run.requests().settleStream(1, tick, freed), 0u);
    counted += tick;
    EXPECT_EQ(counted, static_cast<int64_t>(present(o)));
    // The old owner stops either way: after a swallow it meets the busy
    // segment beyond.
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(o.run.slots()[1].request.get(), nullptr);
    if (swallow) {
      EXPECT_EQ(o.run.slots()[0].request.get(), nullptr);  // the new request was closed
      EXPECT_TRUE(o.run.plan()[2].complete());
    } else {
      EXPECT_EQ(o.run.plan()[2].owner, 0);
      EXPECT_NE(o.run.slots()[0].request.get(), nullptr);
    }
    EXPECT_TRUE(o.run.plan()[1].complete());
  }
}

TEST(TailSharing, RecordWrittenRightAfterACutReadsBack) {
  char dir[] = "/tmp/zebnet-tail-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/f.bin";
  const uint64_t per = 4 * kMiB;
  {
    TailRig rig([&](RunBuilder& b) { b.filePath(path); });
    TestRun& o = rig.obj;
    o.status.contentLength = 3 * per;
    rig.setSegments({seg(0, per, per, -1), seg(per, 2 * per, per + kMiB / 2, -1),
                     seg(2 * per, 3 * per, 3 * per, -1)});
    rig.own(1, 1, 2, kSlow);
    ASSERT_TRUE(o.run.tailSharing().shareTail(o.run.tailMode(), 0));
    ASSERT_EQ(o.run.mode().openConnections(), 4u);
    o.run.targetFile().adopt(
        platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways));
    ASSERT_NE(o.run.targetFile().handle(), nullptr);
    o.status.receivedLength = present(o);
    for (uint32_t k = 0; k < kMaxSlots; ++k) o.run.requests().closeSlot(k);
    EXPECT_EQ(o.run.targetFile().writeResumeRecord(o.run.mode().openConnections(),
                                                   o.run.mode().singleStream() != 0),
              1u);
    o.run.targetFile().close();
  }
  TailRig reader;
  TestRun& r = reader.obj;
  r.run.targetFile().setMayBeKept(true);
  r.run.targetFile().adopt(
      platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways));
  ASSERT_NE(r.run.targetFile().handle(), nullptr);
  uint32_t resumed = 0;
  EXPECT_EQ(r.run.targetFile().readResumeRecord(resumed, r.run.mode(), r.run.mutex()), 1u);
  EXPECT_EQ(resumed, 1u);
  EXPECT_EQ(r.run.mode().openConnections(), 4u);
  EXPECT_EQ(r.run.plan()[2].start % kU, 0u);
  EXPECT_EQ(r.run.plan()[1].end, r.run.plan()[2].start);
  r.run.targetFile().close();
  std::remove(path.c_str());
  ::rmdir(dir);
}

// The whole pass: a slot whose stream reached a busy neighbour gives up; with
// the flag the slow connection, far behind, is first asked again from the
// fast mirror and the freed slot then shares that segment; without it the
// slot stays idle and the slow connection runs on as before.
TEST(TailSharing, SupervisionPassUsesTheFreedSlotOnlyWithTheFlag) {
  for (const bool flag : {false, true}) {
    SCOPED_TRACE(flag ? "flag" : "no flag");
    TailRig rig([&](RunBuilder& b) { b.tailSharing(flag); });
    TestRun& o = rig.obj;
    const uint64_t per = 32 * kMiB;
    o.status.contentLength = 2 * per;
    setStart(o.run.supervision(), kNowMs / 1000 - 5);
    setSample(o.run.supervision(), kNowMs / 1000 - 1);
    o.status.receivedLength = 40 * kMiB;
    rig.setSegments({seg(0, per, per - 4096, -1), seg(per, 2 * per, per + 8 * kMiB, -1)});
    rig.own(0, 0, 0, kFast);
    rig.own(1, 1, 2, kSlow);
    // The pass measures the rates again: since the anchor two seconds ago.
    o.run.slots()[0].bytes = 2 * uint64_t{kFast};
    o.run.slots()[1].bytes = 2 * uint64_t{kSlow};
    o.run.slots()[0].startTime = o.run.slots()[1].startTime = kNowMs / 1000 - 4;
    const size_t before = rig.http.requestCount();
    int64_t tick = 8192;
    o.run.plan()[0].pos = per + 4096;
    uint32_t done = 0;
    ASSERT_TRUE(o.run.supervision().superviseTick(o.run.readClock(), 0, tick, done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(tick, 4096);  // the part beyond the segment is not counted
    if (flag) {
      EXPECT_EQ(o.run.mode().openConnections(), 3u);
      ASSERT_EQ(rig.http.requestCount(), before + 2);
      EXPECT_EQ(o.run.slots()[1].segment, 1);
      EXPECT_EQ(o.run.slots()[0].segment, 2);
      EXPECT_EQ(rig.http.request(before).target.host, "mirror0.test");
      EXPECT_EQ(rangeLine(rig.http.request(before)),
                "Range: bytes=" + std::to_string(per + 8 * kMiB) + "-\r\n");
      EXPECT_EQ(rig.http.request(before + 1).target.host, "mirror0.test");
      // Both now run at the fast mirror's speed: the cut halves what is left.
      EXPECT_EQ(o.run.plan()[2].start, per + 8 * kMiB + 12 * kMiB);
    } else {
      EXPECT_EQ(o.run.mode().openConnections(), 2u);
      EXPECT_EQ(rig.http.requestCount(), before);
      EXPECT_EQ(o.run.slots()[0].request.get(), nullptr);
      EXPECT_EQ(o.run.slots()[1].server, 2u);
    }
  }
}

// The far-behind rule on one slow connection (slot 1, segment 1 with 24 MiB
// left) next to a fast one (slot 0, little left): which rate it is judged by
// and at which ratio.
TEST(FarBehind, MovesOnTheRatioItsMeasurementAllows) {
  struct Case {
    const char* name;
    uint32_t server;     // where slot 1 runs
    uint32_t curSpeed;   // 0: not judged yet
    bool windowOver;     // the first window has ended
    uint32_t rate;       // own rate since the first window; 0 unknown
    uint32_t earlyRate;  // rate over the first window
    uint64_t remaining;  // what segment 1 still lacks
    bool expected;
  };
  const uint64_t far = 24 * kMiB;
  const Case cases[] = {
      {"not judged, first window 32x slower", 2, 0, true, 0, kSlow, far, true},
      {"not judged, first window only 4x slower", 1, 0, true, 0, kFast / 4, far, false},
      {"not judged, first window not over", 2, 0, false, 0, 0, far, false},
      {"not judged, first window empty", 2, 0, true, 0, 0, far, false},
      {"not judged, own rate 4x slower", 1, 0, true, kFast / 4, kFast, far, true},
      {"judged, own rate 4x slower", 1, kFast / 4, true, kFast / 4, kFast / 4, far, true},
      {"judged, own rate 2x slower", 1, kFast / 2, true, kFast / 2, kFast / 2, far, false},
      {"judged below the fast-enough rate", 2, engine::kFastEnoughRate - 1, true, 8192, 8192, far,
       false},
      {"not far behind", 2, 0, true, 0, kSlow, 256 * 1024, false},
      {"already on the fastest mirror", 0, 0, true, 0, kSlow, far, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailRig rig;
    TestRun& o = rig.obj;
    const uint64_t per = 32 * kMiB;
    o.status.contentLength = 2 * per;
    rig.setSegments(
        {seg(0, per, per - 4 * kMiB, -1), seg(per, 2 * per, 2 * per - c.remaining, -1)});
    rig.own(0, 0, 0, kFast);
    rig.own(1, 1, c.server, c.rate);
    o.run.slots()[1].curSpeed = c.curSpeed;
    o.run.tailSharing().placeRate(1, engine::SlotRate{o.run.slots()[1].requestId, kNowMs - 600, 0,
                                                      c.windowOver, c.rate, c.earlyRate});
    EXPECT_EQ(o.run.tailSharing().shouldMoveFarBehind(o.run.tailMode(), 1, 0), c.expected);
  }
}

// The whole pass on a young slow connection: with the flag its first window
// is enough to move it to the fast mirror from where it stands; without the
// flag nothing happens before it is judged.
TEST(FarBehind, YoungSlowConnectionMovesEarlyOnlyWithTheFlag) {
  for (const bool flag : {false, true}) {
    SCOPED_TRACE(flag ? "flag" : "no flag");
    TailRig rig([&](RunBuilder& b) { b.tailSharing(flag); });
    TestRun& o = rig.obj;
    const uint64_t per = 32 * kMiB;
    o.status.contentLength = 2 * per;
    setStart(o.run.supervision(), kNowMs / 1000 - 1);
    setSample(o.run.supervision(), kNowMs / 1000);
    o.status.receivedLength = 8 * kMiB;
    const uint64_t slowPos = per + 300 * 1024;
    rig.setSegments({seg(0, per, per - 4 * kMiB, -1), seg(per, 2 * per, slowPos, -1)});
    rig.own(0, 0, 0, kFast);
    rig.own(1, 1, 2, 0);
    // Slot 1 began 600 ms ago and has brought 300 KiB: below the megabyte
    // that would get it judged, its first window is over at this pass.
    o.run.slots()[1].bytes = 300 * 1024;
    o.run.slots()[1].startTime = kNowMs / 1000;
    o.run.tailSharing().placeRate(
        1, engine::SlotRate{o.run.slots()[1].requestId, kNowMs - 600, 0, false, 0});
    o.run.slots()[0].startTime = kNowMs / 1000 - 1;
    const size_t before = rig.http.requestCount();
    int64_t tick = 0;
    uint32_t done = 0;
    ASSERT_TRUE(o.run.supervision().superviseTick(o.run.readClock(), -1, tick, done));
    EXPECT_EQ(o.run.slots()[1].curSpeed, 0u);  // still not judged
    if (flag) {
      ASSERT_EQ(rig.http.requestCount(), before + 1);
      EXPECT_EQ(rig.http.request(before).target.host, "mirror0.test");
      EXPECT_EQ(rangeLine(rig.http.request(before)),
                "Range: bytes=" + std::to_string(slowPos) + "-\r\n");
      EXPECT_EQ(o.run.slots()[1].server, 0u);
      EXPECT_EQ(o.run.plan()[1].owner, 1);
    } else {
      EXPECT_EQ(rig.http.requestCount(), before);
      EXPECT_EQ(o.run.slots()[1].server, 2u);
    }
    EXPECT_EQ(o.run.plan()[1].pos, slowPos);
  }
}

}  // namespace
}  // namespace zebnet::testing
