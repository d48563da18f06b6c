// The speed in the bar, measured on a clock the test moves, and the per-mirror
// shares.
#include "figures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <vector>

namespace zebnet::zebget {
namespace {

using std::chrono::milliseconds;

struct Step {
  int64_t atMs;    // moment of the sample on the fake clock
  uint64_t bytes;  // fetched so far
  uint32_t shown;  // the speed shown after it
};

struct SpeedCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(SpeedMeter, MovingAverageOnAFakeClock) {
  const SpeedCase cases[] = {
      // The first moments say nothing: no figure until a second is covered
      // (the library's figure there was the bytes so far).
      {"first second", {{0, 0, 0}, {200, 300000, 0}, {800, 900000, 0}, {1000, 1000000, 1000000}}},
      // A steady 1 MB/s, sampled every 200 ms.
      {"steady",
       {{0, 0, 0}, {1000, 1000000, 1000000}, {3000, 3000000, 1000000}, {7000, 7000000, 1000000}}},
      // A burst is averaged over the window, not shown as it is.
      {"burst",
       {{0, 0, 0},
        {1000, 1000000, 1000000},
        {2000, 2000000, 1000000},
        {2200, 4000000, 1818181},
        {4000, 5000000, 1250000}}},
      // After the window only the last five seconds count.
      {"slows down",
       {{0, 0, 0},
        {5000, 50000000, 10000000},
        {6000, 51000000, 8500000},
        {11000, 56000000, 1000000}}},
      // The count went back (the download started over): measured afresh.
      {"start over", {{0, 0, 0}, {2000, 2000000, 1000000}, {2200, 100, 0}, {3200, 500100, 500000}}},
      // No data for a while: the speed falls to nothing shown.
      {"stalled", {{0, 0, 0}, {1000, 1000000, 1000000}, {7000, 1000000, 0}}},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedMeter meter;
    const SpeedMeter::Clock::time_point start{};
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.atMs);
      meter.add(start + milliseconds(s.atMs), s.bytes);
      EXPECT_EQ(meter.bytesPerSecond(), s.shown);
    }
  }
}

TEST(PercentShares, AddUpToOneHundred) {
  const struct {
    std::vector<uint64_t> bytes;
    std::vector<uint32_t> shares;
  } cases[] = {
      {{1, 1, 1}, {34, 33, 33}},  // plain rounding down gave 99
      {{2, 2, 1, 1, 1, 1, 1, 1}, {20, 20, 10, 10, 10, 10, 10, 10}},
      {{100, 0}, {100, 0}},
      {{0, 0}, {0, 0}},  // nothing delivered: nothing to share
      {{7, 7, 7, 7, 7, 7, 7}, {15, 15, 14, 14, 14, 14, 14}},
      {{uint64_t{1} << 62, uint64_t{1} << 62, 3}, {50, 50, 0}},  // no overflow
      {{1, 2, 3, 4, 5, 6}, {5, 9, 14, 19, 24, 29}},
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> shares = percentShares(c.bytes);
    EXPECT_EQ(shares, c.shares);
    const uint64_t delivered = std::accumulate(c.bytes.begin(), c.bytes.end(), uint64_t{0});
    EXPECT_EQ(std::accumulate(shares.begin(), shares.end(), 0u), delivered > 0 ? 100u : 0u);
  }
}

}  // namespace
}  // namespace zebnet::zebget
