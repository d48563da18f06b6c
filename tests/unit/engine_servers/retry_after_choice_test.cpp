// Retry-After in the choice of a mirror (ZN_FLAG_VALIDATORS): a mirror that
// asked to be asked again later is passed over until then while another one
// can serve, and asked anyway when none can; on the fake clock.
#include "engine/requests.h"
#include "support/server_fixture.h"

namespace zebnet::testing {
namespace {

TEST_F(ServerTest, AMirrorThatAskedToWaitIsPassedOverUntilItsTime) {
  struct Case {
    const char* name;
    int64_t retryAfter;  // seconds mirror 0 asked for at tick 1000
    uint32_t nowMs;      // the choice's tick
    bool otherUsable;    // mirror 1 can serve
    int32_t chosen;
  };
  const Case kCases[] = {
      {"before its time, another serves", 30, 1000 + 29999, true, 1},
      {"at its time", 30, 1000 + 30000, true, 0},
      {"after its time", 30, 1000 + 90000, true, 0},
      {"no other can serve", 30, 2000, false, 0},
      {"zero seconds", 0, 1000, true, 0},
      {"a date long gone counts as zero", -5, 1000, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    obj.run.mirrors().resetGroup();
    addServers(2);
    if (!c.otherUsable) obj.run.mirrors().takeOutOfUse(1);
    obj.run.mirrors().noteRetryAfter(0, c.retryAfter, 1000);
    EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status, c.nowMs), c.chosen);
    // The choice leaves every mirror's use as it was.
    EXPECT_EQ(obj.run.mirrors()[0].disabled(), 0u);
    EXPECT_EQ(obj.run.mirrors()[1].disabled(), c.otherUsable ? 0u : 1u);
  }
}

TEST_F(ServerTest, TheWaitRunsAcrossTheWrapOfTheTickCount) {
  addServers(2);
  const uint32_t nearWrap = 0xFFFFFFFFu - 4000;
  obj.run.mirrors().noteRetryAfter(0, 10, nearWrap);
  EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status, nearWrap + 9000), 1);
  EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status, nearWrap + 10000), 0);
}

}  // namespace
}  // namespace zebnet::testing
