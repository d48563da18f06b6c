// The plan of a sink job as arithmetic: the chunk, where the next chunk of
// the rest ends, and the chunked plan at the first answer.
#include "engine/delivery_plan.h"

#include <gtest/gtest.h>

#include "engine/segment_plan.h"

namespace zebnet::engine {
namespace {

constexpr uint64_t kMiB = 1 << 20;

TEST(DeliveryPlan, Chunk) {
  struct Case {
    uint64_t window;
    uint32_t count;
    uint64_t chunk;
  };
  constexpr Case kCases[] = {
      {64 * kMiB, 10, 6709248},  // 6.4 MiB down to a whole unit
      {64 * kMiB, 1, 64 * kMiB},
      {8192, 10, 8192},  // never below a unit
      {1, 0, 8192},      // a count of 0 counts as 1
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(deliveryChunk(c.window, c.count, kSegmentUnit), c.chunk);
  }
}

TEST(DeliveryPlan, GrowthBoundary) {
  struct Case {
    const char* name;
    uint64_t pos, end, chunk, windowEnd;
    uint64_t boundary;
  };
  const Case kCases[] = {
      {"one chunk on", 0, 100 * kMiB, 4 * kMiB, 64 * kMiB, 4 * kMiB},
      {"rounded up to a unit", 100, 100 * kMiB, 4 * kMiB, 64 * kMiB, 4 * kMiB + 8192},
      {"at the window's end", 60 * kMiB, 100 * kMiB, 4 * kMiB, 64 * kMiB, 0},
      {"rest of one chunk", 96 * kMiB, 100 * kMiB, 4 * kMiB, UINT64_MAX, 0},
      {"rest below a unit after it", 0, 4 * kMiB + 100, 4 * kMiB, UINT64_MAX, 0},
      {"nothing left", 5, 5, 4 * kMiB, UINT64_MAX, 0},
      {"no wrap", UINT64_MAX - 10, UINT64_MAX, 4 * kMiB, UINT64_MAX, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(growthBoundary(c.pos, c.end, c.chunk, c.windowEnd, kSegmentUnit), c.boundary);
  }
}

TEST(DeliveryPlan, ChunkedSegmentsFromTheFront) {
  SegmentPlan plan;
  plan[0].pos = 12345;  // slot 0 is running: its position stays
  ASSERT_EQ(plan.planChunkedSegments(100 * kMiB, 9, 4 * kMiB), 10u);
  for (uint32_t k = 0; k < 9; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(plan[k].start, k * 4 * kMiB);
    EXPECT_EQ(plan[k].end, (k + 1) * 4 * kMiB);
    if (k != 0) {
      EXPECT_EQ(plan[k].pos, plan[k].start);
    }
  }
  EXPECT_EQ(plan[0].pos, 12345u);
  EXPECT_EQ(plan[9].start, 36 * kMiB);
  EXPECT_EQ(plan[9].end, 100 * kMiB);
  EXPECT_EQ(plan[9].owner, -1);
  // Ten chunks are planned as nine and the rest (the table's last entry).
  EXPECT_EQ(plan.planChunkedSegments(100 * kMiB, 10, 4 * kMiB), 10u);
  EXPECT_EQ(plan[9].end, 100 * kMiB);
}

TEST(DeliveryPlan, AFileTheChunksCoverIsPlannedEvenly) {
  SegmentPlan plan;
  EXPECT_EQ(plan.planChunkedSegments(10 * kMiB, 5, 4 * kMiB),
            SegmentPlan{}.planSegments(10 * kMiB, false, 5));
  EXPECT_EQ(plan[4].end, 10 * kMiB);
  EXPECT_EQ(plan[1].start, 2 * kMiB);
}

}  // namespace
}  // namespace zebnet::engine
