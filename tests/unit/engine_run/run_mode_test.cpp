// The run's mode on its own: the connections the session allows, the
// failures a mirror may have with the connections over the mirrors, and the
// end of the wait for the first answer, which the host hears of only once.
#include "engine/run_mode.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zebnet::engine {
namespace {

TEST(RunMode, TheSessionsLimitCapsTheOpenConnections) {
  struct Case {
    const char* name;
    uint32_t open;
    uint32_t limit;
    uint32_t want;
  };
  constexpr Case kCases[] = {
      {"a limit above the connections", 5, 8, 5},
      {"a limit below them", 5, 2, 2},
      {"no limit reported: one connection", 5, 0, 1},
      {"a limit equal to them", 4, 4, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunMode mode;
    mode.setOpenConnections(c.open);
    mode.useConnectionsWithin(c.limit);
    EXPECT_EQ(mode.openConnections(), c.want);
  }
}

TEST(RunMode, TheRetryLimitScalesByTheConnectionsEachMirrorCarries) {
  struct Case {
    const char* name;
    uint32_t hostLimit;
    uint32_t open;
    uint32_t mirrors;
    uint32_t want;
  };
  constexpr Case kCases[] = {
      {"five connections on one mirror", 3, 5, 1, 15},
      {"five connections over five mirrors", 3, 5, 5, 3},
      {"five connections over two mirrors", 4, 5, 2, 10},
      {"more mirrors than connections", 3, 2, 5, 3},
      {"no mirror yet", 3, 5, 0, 3},
      {"no limit: one failure", 0, 5, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunMode mode;
    mode.setOpenConnections(c.open);
    mode.fixRetryLimits(c.hostLimit, c.mirrors);
    EXPECT_EQ(mode.scaledRetryLimit(), c.want);
    // Once several connections transfer, the scaled limit holds.
    EXPECT_EQ(mode.failureLimit(c.hostLimit), c.want);
  }
}

TEST(RunMode, TheFirstAnswerEndsTheWaitOnce) {
  RunMode mode;
  EXPECT_FALSE(mode.takeFirstAnswer());  // a fresh mode waits for nothing
  mode.setAwaitingFirstResponse(1);
  EXPECT_TRUE(mode.takeFirstAnswer());
  EXPECT_EQ(mode.awaitingFirstResponse(), 0u);
  EXPECT_FALSE(mode.takeFirstAnswer());
}

}  // namespace
}  // namespace zebnet::engine
