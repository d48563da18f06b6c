// Request issue: the GET that goes out for a segment (object name, flags,
// Range line, extra header lines), what a sent request leaves in the slot,
// and the failures on the way, each of which takes only that attempt's
// server out of use and moves on to the next.
#include <string>

#include "engine/server_choice.h"
#include "server_fixture.h"

namespace zebnet::testing {
namespace {

TEST_F(ServerTest, RequestIsAGetForPathAndExtraInfo) {
  addServer("/dl/file.bin", "?id=7");
  ASSERT_TRUE(obj.issueRequest(0, 0));
  ASSERT_EQ(http.requestCount(), 1u);
  const FakeRequest r = http.request(0);
  EXPECT_EQ(r.verb, "GET");
  EXPECT_EQ(r.objectName, "/dl/file.bin?id=7");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.referrer, "");
  EXPECT_EQ(r.acceptTypes, std::vector<std::string>{"*/*"});
  EXPECT_EQ(r.flags, platform::kRequestFlags);
  EXPECT_EQ(r.context, reinterpret_cast<uintptr_t>(&obj.slots[0]));
  EXPECT_TRUE(r.sent);
}

TEST_F(ServerTest, PathAndExtraInfoOfFullLengthFitTheObjectName) {
  const std::string path = "/" + std::string(1199, 'p');
  const std::string extra = "?" + std::string(847, 'q');
  ASSERT_EQ(path.size() + extra.size(), engine::kObjectNameMax);
  addServer(path.c_str(), extra.c_str());
  ASSERT_TRUE(obj.issueRequest(0, 0));
  EXPECT_EQ(http.request(0).objectName, path + extra);
}

TEST_F(ServerTest, RangeLineOnlyFromALaterPosition) {
  struct Case {
    uint64_t pos;
    uint32_t rangeSentBefore;
    const char* range;  // null: no Range line
    uint32_t rangeSentAfter;
  };
  constexpr Case kCases[] = {
      {0, 0, nullptr, 0},
      {0, 1, nullptr, 1},  // only the per-run reset clears the flag
      {8192, 0, "Range: bytes=8192-\r\n", 1},
      {1048576, 0, "Range: bytes=1048576-\r\n", 1},
      {1ull << 40, 0, "Range: bytes=1099511627776-\r\n", 1},
  };
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pos);
    obj.segments[0] = Segment{0, 1ull << 41, c.pos, -1};
    obj.slots[0].rangeSent = c.rangeSentBefore;
    ASSERT_TRUE(obj.issueRequest(0, 0));
    const FakeRequest r = http.requests().back();
    if (c.range == nullptr) {
      EXPECT_TRUE(r.headers.empty());
    } else {
      ASSERT_EQ(r.headers.size(), 1u);
      EXPECT_EQ(r.headers[0], c.range);
      EXPECT_EQ(r.headerModifiers[0], platform::kAddReqFlagAdd);
    }
    EXPECT_EQ(obj.slots[0].rangeSent, c.rangeSentAfter);
  }
}

TEST_F(ServerTest, ExtraHeaderLinesFollowTheRangeInTheirOrder) {
  addServer();
  setHeaderBlock({"X-One: 1", "Cookie: a=b; c=d", "X-Three: 3"});
  obj.segments[1] = Segment{8192, 16384, 8192, -1};
  ASSERT_TRUE(obj.issueRequest(1, 1));
  const FakeRequest r = http.request(0);
  const std::vector<std::string> expected = {"Range: bytes=8192-\r\n", "X-One: 1\r\n",
                                             "Cookie: a=b; c=d\r\n", "X-Three: 3\r\n"};
  EXPECT_EQ(r.headers, expected);
  for (const uint32_t modifiers : r.headerModifiers) EXPECT_EQ(modifiers, platform::kAddReqFlagAdd);
}

TEST_F(ServerTest, SentRequestFillsTheSlot) {
  addServers(2);
  obj.servers[0].disabled = 1;
  ConnSlot& slot = obj.slots[3];
  slot.headersDone = 1;
  slot.bytes = 5;
  slot.windowBytes = 6;
  slot.curSpeed = 7;
  slot.windowSpeed = 8;
  slot.avgSpeed = 9;
  obj.segments[2] = Segment{0, 100, 40, 7};
  obj.activeMask = 1u << 5;
  obj.status.recordCode(12029);
  clock.set(123456);

  ASSERT_TRUE(obj.issueRequest(3, 2));
  EXPECT_EQ(slot.request.load(), http.request(0).handle);
  EXPECT_EQ(slot.server, 1u);
  EXPECT_EQ(slot.headersDone, 0u);
  EXPECT_EQ(slot.startTime, 123u);
  EXPECT_EQ(slot.windowStart, 123u);
  EXPECT_EQ(slot.bytes, 0u);
  EXPECT_EQ(slot.windowBytes, 0u);
  EXPECT_EQ(slot.curSpeed, 0u);
  EXPECT_EQ(slot.windowSpeed, 0u);
  EXPECT_EQ(slot.avgSpeed, 9u);  // kept: the supervision's figure
  EXPECT_EQ(slot.segment, 2);
  EXPECT_EQ(obj.segments[2].owner, 3);
  EXPECT_EQ(obj.segments[2].pos, 40u);
  EXPECT_EQ(obj.activeMask, (1u << 5) | (1u << 3));
  EXPECT_EQ(obj.status.code(), 0);  // the send returned false with 997: sent
}

TEST_F(ServerTest, SendCompletionReachesTheSlotThroughTheCallback) {
  struct Case {
    uint32_t sendError;
  };
  constexpr Case kCases[] = {{0}, {12029}};
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sendError);
    http.respondAlways(FakeResponse{.sendError = c.sendError});
    obj.slots[0].asyncError = 555;
    ASSERT_TRUE(obj.issueRequest(0, 0));  // the outcome comes with the completion
    EXPECT_TRUE(obj.connEvents[0]->isSet());
    EXPECT_EQ(obj.slots[0].asyncError, c.sendError);
  }
}

TEST_F(ServerTest, StaleSignalIsResetBeforeTheSend) {
  addServer();
  http.setManual(true);
  obj.connEvents[0]->Set();
  ASSERT_TRUE(obj.issueRequest(0, 0));
  EXPECT_FALSE(obj.connEvents[0]->isSet());
  EXPECT_EQ(http.queuedCompletions(), 1u);
  ASSERT_TRUE(http.deliverNext());
  EXPECT_TRUE(obj.connEvents[0]->isSet());
}

TEST_F(ServerTest, SlotsEarlierRequestIsClosedFirst) {
  addServer();
  ASSERT_TRUE(obj.issueRequest(0, 0));
  ASSERT_TRUE(obj.issueRequest(0, 0));
  ASSERT_EQ(http.requestCount(), 2u);
  EXPECT_TRUE(http.request(0).closed);
  EXPECT_FALSE(http.request(1).closed);
  EXPECT_EQ(http.openRequests(), 1);
}

// One attempt fails on the way; only that attempt's server is taken out of
// use and the request goes to the next one in the order.
struct FailureCase {
  const char* name;
  FakeOp op;  // ignored for the send
  bool send;
  uint64_t pos;
  int failingCall;  // which call of op fails (0-based)
};

constexpr FailureCase kFailureCases[] = {
    {"open request", FakeOp::kOpenRequest, false, 0, 0},
    {"range line", FakeOp::kAddHeaders, false, 8192, 0},
    {"first extra line", FakeOp::kAddHeaders, false, 0, 0},
    {"last extra line", FakeOp::kAddHeaders, false, 0, 1},
    {"send", FakeOp::kAddHeaders, true, 8192, 0},
};

TEST_F(ServerTest, EachFailureTakesOnlyThatServerOutAndMovesOn) {
  constexpr uint32_t kError = 12030;
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient client;
    DownloadObject o{platform::Environment{&clock, &client}};
    ASSERT_TRUE(wireLikeAStartedJob(o, client));
    o.segments[0] = Segment{0, 1 << 20, c.pos, -1};
    o.serverCount = 3;
    for (uint32_t i = 0; i < 3; ++i) {
      std::snprintf(o.servers[i].hostName, sizeof o.servers[i].hostName, "mirror%u.test", i);
      std::strcpy(o.servers[i].urlPath, "/f");
    }
    const std::string headers = std::string("A: 1\r\n") + '\0' + "B: 2\r\n" + '\0';
    o.headerBlock = std::make_unique<char[]>(headers.size());
    std::memcpy(o.headerBlock.get(), headers.data(), headers.size());
    o.headerCount = 2;

    if (c.send) {
      client.setHandler([&](const FakeRequest& r) {
        return FakeResponse{.syncSendError = r.host == "mirror0.test" ? kError : 0u};
      });
    } else {
      // mirror0 is tried first, so its calls are the first ones of the operation.
      client.failOn(c.op, [&](const FakeCall& call) {
        return call.host == "mirror0.test" && call.index == c.failingCall ? kError : 0u;
      });
    }

    ASSERT_TRUE(o.issueRequest(0, 0));
    EXPECT_EQ(o.servers[0].disabled, 1u);
    EXPECT_EQ(o.servers[0].lastError, kError);
    EXPECT_EQ(o.servers[0].failures, 0u);
    EXPECT_EQ(o.servers[1].disabled, 0u);
    EXPECT_EQ(o.servers[2].disabled, 0u);
    EXPECT_EQ(o.slots[0].server, 1u);
    EXPECT_EQ(o.status.code(), 0);
    EXPECT_EQ(o.activeMask, 1u);
    EXPECT_EQ(o.segments[0].owner, 0);
    // The failed attempt's request, if it was opened, has been closed.
    const std::vector<FakeRequest> log = client.requests();
    ASSERT_FALSE(log.empty());
    for (size_t k = 0; k + 1 < log.size(); ++k) EXPECT_TRUE(log[k].closed) << k;
    EXPECT_EQ(log.back().host, "mirror1.test");
    EXPECT_FALSE(log.back().closed);
    EXPECT_EQ(client.openRequests(), 1);
  }
}

TEST_F(ServerTest, WhenEveryAttemptFailsTheLastCodeStays) {
  addServers(2);
  setHeaderBlock({"X-A: 1"});
  http.failOn(FakeOp::kAddHeaders,
              [](const FakeCall& call) { return call.host == "mirror0.test" ? 12030u : 12031u; });
  obj.segments[0].owner = -1;
  EXPECT_FALSE(obj.issueRequest(0, 0));
  EXPECT_EQ(obj.status.code(), 12031);
  EXPECT_EQ(obj.servers[0].lastError, 12030u);
  EXPECT_EQ(obj.servers[1].lastError, 12031u);
  EXPECT_EQ(obj.servers[0].disabled, 1u);
  EXPECT_EQ(obj.servers[1].disabled, 1u);
  EXPECT_EQ(obj.slots[0].request.load(), nullptr);
  EXPECT_EQ(obj.activeMask, 0u);
  EXPECT_EQ(http.openRequests(), 0);
  // The choice that found nothing left the text of its earlier walk.
  EXPECT_EQ(message(), expectedText(diag::Msg::kNoValidServer, ZN_ERR_NO_VALID_SERVER));
}

TEST_F(ServerTest, FailedSendRecordsItsCode) {
  addServers(1);
  http.respondAlways(FakeResponse{.syncSendError = 12029});
  EXPECT_FALSE(obj.issueRequest(0, 0));
  EXPECT_EQ(obj.status.code(), 12029);
  EXPECT_EQ(obj.servers[0].lastError, 12029u);
  EXPECT_EQ(obj.servers[0].disabled, 1u);
  EXPECT_TRUE(http.request(0).closed);
}

TEST_F(ServerTest, NoServerLeavesTheSlotIdle) {
  addServers(1);
  obj.servers[0].disabled = 1;
  obj.slots[0].segment = -1;
  EXPECT_FALSE(obj.issueRequest(0, 0));
  EXPECT_EQ(obj.slots[0].request.load(), nullptr);
  EXPECT_EQ(obj.activeMask, 0u);
  EXPECT_EQ(http.requestCount(), 0u);
}

}  // namespace
}  // namespace zebnet::testing
