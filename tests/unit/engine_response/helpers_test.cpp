// The slow-link time-out test the handler relies on.  (The Content-Length
// and Content-Range texts are read by the client: tests/unit/net.)
#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

// One request that ended in an error: its age, its own average speed and its server's maxSpeed.
struct SlowCase {
  const char* name;
  uint32_t error;
  uint32_t ageSeconds;
  uint32_t maxSpeed;
  uint32_t avgSpeed;
  bool slow;
};

// The maximum must exceed twenty times the connection's own speed: against 1000, 20000 is not slow
// and 21000 is. The age must likewise exceed ten seconds.
constexpr SlowCase kSlowCases[] = {
    {"far slower than its server", net::kErrorTimeout, 30, 50000, 1000, true},
    {"twenty times is not more", net::kErrorTimeout, 30, 20000, 1000, false},
    {"just over twenty times", net::kErrorTimeout, 30, 21000, 1000, true},
    {"no speed of its own", net::kErrorTimeout, 30, 300, 0, true},
    {"server itself slow", net::kErrorTimeout, 30, 256, 0, false},
    {"ten seconds is too young", net::kErrorTimeout, 10, 50000, 1000, false},
    {"eleven seconds", net::kErrorTimeout, 11, 50000, 1000, true},
    {"another error", net::kErrorCannotConnect, 30, 50000, 1000, false},
};

TEST_F(ServerTest, SlowTimeoutBlamesTheConnectionOnlyWhenItLagsFarBehind) {
  addServer();
  for (const SlowCase& c : kSlowCases) {
    SCOPED_TRACE(c.name);
    clock.set(1000000);
    ConnSlot& slot = obj.run.slots()[0];
    slot.server = 0;
    slot.startTime = 1000 - c.ageSeconds;
    slot.avgSpeed = c.avgSpeed;
    measuredSpeeds(obj.run.mirrors(), 0, kNoMeasurement, c.maxSpeed);
    EXPECT_EQ(obj.run.responses().isSlowTimeout(slot, c.error), c.slow);
  }
}

}  // namespace
}  // namespace zebnet::testing
