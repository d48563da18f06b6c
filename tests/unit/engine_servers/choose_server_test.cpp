// The mirror order and the choice of a server: usable before out of use,
// not yet connected before connected, fewer failures, higher measured speed
// (signed, so "no measurement" ranks last), lower position in the group;
// skip-once flags, connect handles opened on first use.
#include "engine/server_choice.h"
#include "server_fixture.h"

namespace zebnet::testing {
namespace {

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
  uint32_t order[4];
};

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
    ServerEntry servers[kMaxServers];
    for (uint32_t i = 0; i < c.count; ++i) {
      servers[i].clear();
      servers[i].index = i;
      servers[i].disabled = c.servers[i].disabled;
      servers[i].connect = c.servers[i].connected
                               ? reinterpret_cast<platform::HINTERNET>(uintptr_t{0x100} + i)
                               : nullptr;
      servers[i].failures = c.servers[i].failures;
      servers[i].minSpeed = c.servers[i].minSpeed;
    }
    uint32_t order[kMaxServers] = {};
    engine::orderServers(servers, c.count, order);
    for (uint32_t p = 0; p < c.count; ++p) EXPECT_EQ(order[p], c.order[p]) << "position " << p;
  }
}

TEST(ServerOrder, ChoiceTakesTheFirstServerOfTheOrder) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeHttpClient http;
    DownloadObject o{platform::Environment{&clock, &http}};
    o.session = http.InternetOpenA("test", 0, nullptr, nullptr, platform::kFlagAsync);
    o.serverCount = c.count;
    for (uint32_t i = 0; i < c.count; ++i) {
      ServerEntry& s = o.servers[i];
      std::snprintf(s.hostName, sizeof s.hostName, "mirror%u.test", i);
      s.disabled = c.servers[i].disabled;
      s.failures = c.servers[i].failures;
      s.minSpeed = c.servers[i].minSpeed;
      if (c.servers[i].connected) {
        s.connect = http.InternetConnectA(o.session, s.hostName, 80, "", "", 3, 0, 0);
      }
    }
    EXPECT_EQ(o.chooseServer(), static_cast<int32_t>(c.order[0]));
    EXPECT_NE(o.servers[c.order[0]].connect, nullptr);
    EXPECT_EQ(o.status.code(), 0);
  }
}

TEST_F(ServerTest, UnconnectedMirrorIsPreferredToOneInUse) {
  addServers(3);
  connect(0);
  EXPECT_EQ(obj.chooseServer(), 1);
  EXPECT_NE(obj.servers[1].connect, nullptr);
  EXPECT_EQ(obj.servers[2].connect, nullptr);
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
    obj.serverCount = 0;
    for (auto& s : obj.servers) {
      if (s.connect != nullptr) (void)http.InternetCloseHandle(s.connect);
      s.clear();
    }
    addServers(2);
    connect(0);
    connect(1);
    obj.servers[0].minSpeed = c.speed0;
    obj.servers[1].minSpeed = c.speed1;
    EXPECT_EQ(obj.chooseServer(), c.chosen);
  }
}

TEST_F(ServerTest, EveryServerOutOfUseLeavesErrorAndMessageAlone) {
  addServers(2);
  obj.servers[0].disabled = 1;
  obj.servers[1].disabled = 1;
  obj.status.recordCode(77);
  EXPECT_EQ(obj.chooseServer(), -1);
  EXPECT_EQ(obj.status.code(), 77);
  EXPECT_EQ(message(), "earlier text");
  EXPECT_EQ(http.callCount(FakeOp::kConnect), 0);
}

TEST_F(ServerTest, NoServersAtAllChoosesNothing) {
  EXPECT_EQ(obj.chooseServer(), -1);
  EXPECT_EQ(message(), "earlier text");
}

TEST_F(ServerTest, OnlyUsableServerWithSkipIsPassedOverOnce) {
  addServers(2);
  obj.servers[1].disabled = 1;
  obj.servers[0].skipOnce = 1;
  EXPECT_EQ(obj.chooseServer(), -1);
  EXPECT_EQ(obj.status.code(), ZN_ERR_NO_VALID_SERVER);
  EXPECT_EQ(message(), expectedText(diag::Msg::kNoValidServer, ZN_ERR_NO_VALID_SERVER));
  EXPECT_EQ(obj.servers[0].skipOnce, 0u);
  EXPECT_EQ(obj.servers[0].disabled, 0u);
  EXPECT_EQ(obj.chooseServer(), 0);
  EXPECT_EQ(obj.status.code(), 0);
}

TEST_F(ServerTest, SkipPassesToTheNextAndLaterSkipsAreCleared) {
  addServers(4);
  obj.servers[0].skipOnce = 1;
  obj.servers[2].skipOnce = 1;
  obj.servers[3].skipOnce = 1;
  EXPECT_EQ(obj.chooseServer(), 1);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(obj.servers[i].skipOnce, 0u) << i;
  EXPECT_EQ(obj.servers[0].connect, nullptr);
}

TEST_F(ServerTest, ConnectUsesTheServersPartsAndTlsForHttps) {
  struct Case {
    int32_t scheme;
    bool secure;
  };
  constexpr Case kCases[] = {{platform::kSchemeHttp, false}, {platform::kSchemeHttps, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.scheme);
    obj.serverCount = 0;
    for (auto& s : obj.servers) {
      if (s.connect != nullptr) (void)http.InternetCloseHandle(s.connect);
      s.clear();
    }
    ServerEntry& s = addServer("/a/b.iso", "?x=1");
    s.scheme = c.scheme;
    s.port = 8443;
    std::strcpy(s.userName, "alice");
    std::strcpy(s.password, "secret");
    ASSERT_EQ(obj.chooseServer(), 0);
    ASSERT_TRUE(obj.issueRequest(0, 0));
    const FakeRequest r = http.requests().back();
    EXPECT_EQ(r.host, "mirror0.test");
    EXPECT_EQ(r.port, 8443);
    EXPECT_EQ(r.user, "alice");
    EXPECT_EQ(r.password, "secret");
    EXPECT_EQ(r.service, platform::kServiceHttp);
    EXPECT_EQ(r.secure, c.secure);
    EXPECT_EQ(r.connectFlags, c.secure ? platform::kFlagSecure : 0u);
    obj.closeSlot(0);
  }
}

TEST_F(ServerTest, ConnectIsOpenedOnceAndKept) {
  addServers(1);
  ASSERT_EQ(obj.chooseServer(), 0);
  const platform::HINTERNET first = obj.servers[0].connect;
  ASSERT_EQ(obj.chooseServer(), 0);
  EXPECT_EQ(obj.servers[0].connect, first);
  EXPECT_EQ(http.callCount(FakeOp::kConnect), 1);
}

TEST_F(ServerTest, FailedConnectTakesTheServerOutAndTheWalkGoesOn) {
  addServers(3);
  http.failHost(FakeOp::kConnect, "mirror0.test", 12007);
  EXPECT_EQ(obj.chooseServer(), 1);
  EXPECT_EQ(obj.servers[0].disabled, 1u);
  EXPECT_EQ(obj.servers[0].lastError, 12007u);
  EXPECT_EQ(obj.servers[1].disabled, 0u);
  EXPECT_EQ(obj.servers[0].failures, 0u);  // a local failure is not counted
  EXPECT_EQ(obj.status.code(), 0);
}

TEST_F(ServerTest, AllConnectsFailingKeepsTheLastConnectError) {
  addServers(2);
  http.failNth(FakeOp::kConnect, 0, 12007);
  http.failNth(FakeOp::kConnect, 1, 12029);
  EXPECT_EQ(obj.chooseServer(), -1);
  EXPECT_EQ(obj.status.code(), 12029);
  EXPECT_EQ(message(), expectedText(diag::Msg::kNoValidServer, ZN_ERR_NO_VALID_SERVER));
  EXPECT_EQ(obj.servers[0].disabled, 1u);
  EXPECT_EQ(obj.servers[1].disabled, 1u);
}

}  // namespace
}  // namespace zebnet::testing
