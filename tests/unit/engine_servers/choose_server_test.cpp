// The mirror order and the choice of a server: usable before out of use,
// not yet chosen before chosen, fewer failures, higher measured speed
// (signed, so "no measurement" ranks last), lower position in the group;
// skip-once flags, and the request going to the chosen mirror's target.
#include "engine/requests.h"
#include "support/server_fixture.h"

namespace zebnet::testing {
namespace {

// Builds groups of mirrors and checks both the order that orderServers gives and the index that
// chooseServer returns. One table of cases serves the two: the first test compares the whole
// order, the second only its first entry. A choice marks its mirror as chosen and the mark stays,
// so repeated choices go through the untried mirrors before they come back to one in use. The
// fixture tests add the code and message that a choice leaves in the status, and follow a choice
// into the request that is sent.
struct Setup {
  uint32_t disabled;
  bool connected;
  uint32_t failures;
  uint32_t minSpeed;
  uint32_t skipOnce;
};

constexpr uint32_t kNone = kNoMeasurement;

struct OrderCase {
  const char* name;
  uint32_t count;
  Setup servers[4];
  // order[p] is the index of the mirror expected at position p; only the first count entries
  // matter.
  uint32_t order[4];
};

// Mirror i set up as the case asks, through the rules that lead there.
void setUp(engine::Mirrors& mirrors, uint32_t i, const Setup& setup) {
  if (setup.disabled != 0) mirrors.takeOutOfUse(i);
  if (setup.connected) mirrors.markChosen(i);
  setFailures(mirrors, i, setup.failures);
  measuredSpeeds(mirrors, i, setup.minSpeed);
}

// Most cases set one key against the next, so that a swap of two keys shows. In "four mixed"
// mirror 1 is disabled and goes last, mirror 3 is the only untried one and goes first in spite of
// its two failures, and mirrors 0 and 2 tie on failures, so speed 20 goes before 10: 3, 2, 0, 1.
constexpr OrderCase kOrderCases[] = {
    {"index breaks ties",
     3,
     {{0, false, 0, kNone, 0}, {0, false, 0, kNone, 0}, {0, false, 0, kNone, 0}},
     {0, 1, 2}},
    {"disabled last",
     3,
     {{1, false, 0, kNone, 0}, {0, true, 9, kNone, 0}, {0, false, 0, kNone, 0}},
     {2, 1, 0}},
    {"unconnected first",
     3,
     {{0, true, 0, kNone, 0}, {0, false, 0, kNone, 0}, {0, false, 0, kNone, 0}},
     {1, 2, 0}},
    {"fewer failures first",
     3,
     {{0, false, 3, kNone, 0}, {0, false, 1, kNone, 0}, {0, false, 2, kNone, 0}},
     {1, 2, 0}},
    {"higher speed first",
     3,
     {{0, true, 0, 100, 0}, {0, true, 0, 5000, 0}, {0, true, 0, 200, 0}},
     {1, 2, 0}},
    {"no measurement below any speed", 2, {{0, true, 0, kNone, 0}, {0, true, 0, 5000, 0}}, {1, 0}},
    {"no measurement below zero speed", 2, {{0, true, 0, kNone, 0}, {0, true, 0, 0, 0}}, {1, 0}},
    {"failures before speed", 2, {{0, true, 1, 9000, 0}, {0, true, 0, 10, 0}}, {1, 0}},
    {"connect before failures", 2, {{0, true, 0, kNone, 0}, {0, false, 5, kNone, 0}}, {1, 0}},
    {"disabled before everything", 2, {{1, false, 0, 9000, 0}, {0, true, 9, kNone, 0}}, {1, 0}},
    {"four mixed",
     4,
     {{0, true, 2, 10, 0}, {1, false, 0, kNone, 0}, {0, true, 2, 20, 0}, {0, false, 2, kNone, 0}},
     {3, 2, 0, 1}},
};

TEST(ServerOrder, ServersAreOrderedByTheKeysInTurn) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    engine::Mirrors servers;
    for (uint32_t i = 0; i < c.count; ++i) setUp(servers, i, c.servers[i]);
    uint32_t order[kMaxServers] = {};
    // The count is passed in, so this test never sets it on the group; the choice test below does
    // so with setCount.
    engine::orderServers(servers.data(), c.count, order);
    for (uint32_t p = 0; p < c.count; ++p) EXPECT_EQ(order[p], c.order[p]) << "position " << p;
  }
}

TEST(ServerOrder, ChoiceTakesTheFirstServerOfTheOrder) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeNetClient http;
    // A new run for each case, since the mark left by one choice would change the order in the
    // next.
    TestRun o{engine::Environment{&clock, &http}, engine::JobSpec{}};
    o.run.mirrors().setCount(c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
      editTarget(o.run.mirrors(), i,
                 [&](net::Target& t) { t.host = "mirror" + std::to_string(i) + ".test"; });
      setUp(o.run.mirrors(), i, c.servers[i]);
    }
    // The choice is signed because -1 stands for no mirror, hence the cast of the expected index.
    EXPECT_EQ(o.run.mirrors().chooseServer(o.status), static_cast<int32_t>(c.order[0]));
    EXPECT_TRUE(o.run.mirrors()[c.order[0]].chosen());
    EXPECT_EQ(o.status.code(), 0);
  }
}

TEST_F(ServerTest, UnchosenMirrorIsPreferredToOneInUse) {
  addServers(3);
  connect(0);
  // Mirrors 1 and 2 tie on every key, so the lower index wins, and only the winner is marked.
  EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status), 1);
  EXPECT_TRUE(obj.run.mirrors()[1].chosen());
  EXPECT_FALSE(obj.run.mirrors()[2].chosen());
  EXPECT_EQ(obj.status.code(), 0);
  // The text of the walk stays: a later failure may need it.
  EXPECT_EQ(message(), expectedText(diag::Msg::kNoValidServer, ZN_ERR_NO_VALID_SERVER));
}

TEST_F(ServerTest, MeasuredSpeedBeatsNoMeasurementAndIndexBreaksTies) {
  struct Case {
    uint32_t speed0, speed1;
    int32_t chosen;
  };
  constexpr Case kCases[] = {
      {kNone, 5000, 1}, {5000, kNone, 0}, {5000, 5000, 0}, {kNone, kNone, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.speed0 << " vs " << c.speed1);
    // Drops the marks and speeds of the previous case, which would otherwise take part in this
    // one.
    obj.run.mirrors().resetGroup();
    addServers(2);
    // With both mirrors already in use the earlier keys tie, and the speed alone decides, or the
    // index when the speeds are equal.
    connect(0);
    connect(1);
    measuredSpeeds(obj.run.mirrors(), 0, c.speed0);
    measuredSpeeds(obj.run.mirrors(), 1, c.speed1);
    EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status), c.chosen);
  }
}

TEST_F(ServerTest, EveryServerOutOfUseLeavesErrorAndMessageAlone) {
  addServers(2);
  obj.run.mirrors().takeOutOfUse(0);
  obj.run.mirrors().takeOutOfUse(1);
  // An earlier code has to survive. When no mirror is usable the choice returns -1 and records
  // nothing, unlike the case further down where a usable mirror is passed over and
  // ZN_ERR_NO_VALID_SERVER is recorded.
  obj.status.recordCode(77);
  EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status), -1);
  EXPECT_EQ(obj.status.code(), 77);
  EXPECT_EQ(message(), "earlier text");
  EXPECT_FALSE(obj.run.mirrors()[0].chosen());
  EXPECT_FALSE(obj.run.mirrors()[1].chosen());
}

// An empty group gives the same result as one with every mirror out of use: -1, and the message
// left as it was.
TEST_F(ServerTest, NoServersAtAllChoosesNothing) {
  EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status), -1);
  EXPECT_EQ(message(), "earlier text");
}

TEST_F(ServerTest, OnlyUsableServerWithSkipIsPassedOverOnce) {
  addServers(2);
  obj.run.mirrors().takeOutOfUse(1);
  obj.run.mirrors().skipOnce(0);
  // Mirror 1 is out of use and mirror 0 is flagged, so this call uses up the flag and finds
  // nothing. The mirror itself stays in use, and a caller that gets -1 here can succeed by asking
  // again.
  EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status), -1);
  EXPECT_EQ(obj.status.code(), ZN_ERR_NO_VALID_SERVER);
  EXPECT_EQ(message(), expectedText(diag::Msg::kNoValidServer, ZN_ERR_NO_VALID_SERVER));
  EXPECT_EQ(obj.run.mirrors()[0].skipOnce(), 0u);
  EXPECT_EQ(obj.run.mirrors()[0].disabled(), 0u);
  // With the flag gone the same mirror is chosen, and the success sets the code back to 0.
  EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status), 0);
  EXPECT_EQ(obj.status.code(), 0);
}

TEST_F(ServerTest, SkipPassesToTheNextAndLaterSkipsAreCleared) {
  addServers(4);
  obj.run.mirrors().skipOnce(0);
  obj.run.mirrors().skipOnce(2);
  obj.run.mirrors().skipOnce(3);
  EXPECT_EQ(obj.run.mirrors().chooseServer(obj.status), 1);
  // The walk passes over mirror 0 and stops at mirror 1, yet the flags of 2 and 3 behind it are
  // cleared as well, so a skip holds for one choice only.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(obj.run.mirrors()[i].skipOnce(), 0u) << i;
  // Being passed over is not being chosen, so mirror 0 still counts as untried next time.
  EXPECT_FALSE(obj.run.mirrors()[0].chosen());
}

TEST_F(ServerTest, RequestGoesToTheChosenServersTarget) {
  constexpr net::Scheme kSchemes[] = {net::Scheme::kHttp, net::Scheme::kHttps};
  for (const net::Scheme scheme : kSchemes) {
    SCOPED_TRACE(static_cast<int>(scheme));
    obj.run.mirrors().resetGroup();
    addServer();
    addServer("/a/b.iso", "?x=1");
    editTarget(obj.run.mirrors(), 1, [&](net::Target& t) {
      t.scheme = scheme;
      t.port = 8443;
      t.user = "alice";
      t.password = "secret";
    });
    // Leaves mirror 1, the one edited above, as the only possible choice.
    obj.run.mirrors().takeOutOfUse(0);
    ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
    const FakeNetRequest r = http.requests().back();
    EXPECT_EQ(r.target.host, "mirror1.test");
    EXPECT_EQ(r.target.port, 8443);
    EXPECT_EQ(r.target.user, "alice");
    EXPECT_EQ(r.target.password, "secret");
    // Whether the connection is secure follows from the scheme alone: the port is 8443 in both
    // passes.
    EXPECT_EQ(r.target.secure(), scheme == net::Scheme::kHttps);
    EXPECT_EQ(r.target.objectName(), "/a/b.iso?x=1");
    // Ends the request before the next pass resets the group it was sent to.
    obj.run.requests().closeSlot(0);
  }
}

TEST_F(ServerTest, ChosenMirrorStaysChosen) {
  addServers(2);
  ASSERT_EQ(obj.run.mirrors().chooseServer(obj.status), 0);
  EXPECT_TRUE(obj.run.mirrors()[0].chosen());
  // Now the other one comes first, and the first stays marked.
  ASSERT_EQ(obj.run.mirrors().chooseServer(obj.status), 1);
  EXPECT_TRUE(obj.run.mirrors()[0].chosen());
  EXPECT_TRUE(obj.run.mirrors()[1].chosen());
  // Both are marked now, so the tie falls back to the index. A mark lowers a mirror's rank but
  // does not exclude it.
  ASSERT_EQ(obj.run.mirrors().chooseServer(obj.status), 0);
}

}  // namespace
}  // namespace zebnet::testing
