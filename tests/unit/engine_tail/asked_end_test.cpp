// Requests that ask for their segment's end (tail sharing): which requests
// carry an end, the Range line they send, and that a stream that asked for
// less than the next segment does not take that segment over.
#include <gtest/gtest.h>

#include <string>

#include "engine/requests.h"
#include "support/engine_rig.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kPer = 4 * kMiB;

TEST(AskedEnd, OnlyTailSharingAsksForTheEndOfAMiddleSegment) {
  struct Case {
    const char* name;
    bool flag;
    bool singleStream;
    bool lengthKnown;
    uint32_t segment;
    uint64_t expected;  // 0: to the end of the file
  };
  const Case cases[] = {
      {"middle segment", true, false, true, 1, 2 * kPer},
      {"flag clear", false, false, true, 1, 0},
      {"last segment", true, false, true, 2, 0},
      {"from byte 0", true, false, true, 0, 0},
      {"single stream", true, true, true, 1, 0},
      {"length unknown", true, false, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig([&](RunBuilder& b) { b.tailSharing(c.flag); });
    TestRun& o = rig.obj;
    o.run.mode().setSingleStream(c.singleStream ? 1 : 0);
    o.status.contentLength = c.lengthKnown ? 3 * kPer : 0;
    rig.setSegments({seg(0, kPer, 0, -1), seg(kPer, 2 * kPer, kPer + 8192, -1),
                     seg(2 * kPer, 3 * kPer, 2 * kPer + 8192, -1)});
    EXPECT_EQ(o.run.requests().requestedEnd(c.segment), c.expected);

    const size_t before = rig.http.requestCount();
    rig.makeBusy(1, c.segment);
    ASSERT_EQ(rig.http.requestCount(), before + 1);
    const FakeNetRequest sent = rig.http.request(before);
    EXPECT_EQ(o.run.slots()[1].rangeEnd, c.expected);
    if (c.segment == 0) {
      EXPECT_EQ(rangeLine(sent), "");
    } else {
      const uint64_t pos = o.run.plan()[c.segment].pos;
      const std::string tail = c.expected != 0 ? std::to_string(c.expected - 1) : "";
      EXPECT_EQ(rangeLine(sent), "Range: bytes=" + std::to_string(pos) + "-" + tail + "\r\n");
    }
  }
}

// Slot 0 has just completed segment 0; segment 1's connection (slot 1) has
// not delivered a byte yet.  A stream to the end of the file takes segment 1
// over; one that asked only for segment 0 gives up and leaves slot 1 alone.
TEST(AskedEnd, StreamThatAskedForLessDoesNotTakeOverTheNextSegment) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked for the segment's end" : "to the end of the file");
    EngineRig rig;
    TestRun& o = rig.obj;
    o.status.contentLength = 3 * kPer;
    rig.setSegments({seg(0, kPer, kPer - 8192, -1), seg(kPer, 2 * kPer, kPer, -1),
                     seg(2 * kPer, 3 * kPer, 3 * kPer, -1)});
    rig.makeBusy(0, 0);
    rig.makeBusy(1, 1);
    o.run.slots()[0].rangeEnd = asked ? kPer : 0;
    o.run.slots()[0].bytes = kPer;
    o.run.plan()[0].pos = kPer;
    int64_t tick = 8192;
    int32_t freed = -1;
    EXPECT_EQ(o.run.requests().settleStream(0, tick, freed), 0u);
    EXPECT_EQ(tick, 8192);
    EXPECT_TRUE(o.run.plan()[0].complete());
    if (asked) {
      EXPECT_EQ(freed, 0);
      EXPECT_FALSE(rig.busy(0));
      EXPECT_TRUE(rig.busy(1));
      EXPECT_EQ(o.run.plan()[1].owner, 1);
    } else {
      EXPECT_EQ(freed, 1);
      EXPECT_TRUE(rig.busy(0));
      EXPECT_FALSE(rig.busy(1));
      EXPECT_EQ(o.run.plan()[1].owner, 0);
      EXPECT_EQ(o.run.slots()[0].segment, 1);
    }
  }
}

}  // namespace
}  // namespace zebnet::testing
