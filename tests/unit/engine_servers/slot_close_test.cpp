// Closing a slot, the status callback, and the peer address of a request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"
#include "server_fixture.h"

namespace zebnet::testing {
namespace {

TEST_F(ServerTest, ClosingAnIdleSlotChangesNothing) {
  ConnSlot& slot = obj.slots[2];
  slot.segment = 4;
  obj.segments[4].owner = 2;
  obj.activeMask = (1u << 2) | 1u;
  obj.connEvents[2]->Set();
  obj.closeSlot(2);
  EXPECT_EQ(slot.segment, 4);
  EXPECT_EQ(obj.segments[4].owner, 2);
  EXPECT_EQ(obj.activeMask, (1u << 2) | 1u);
  EXPECT_TRUE(obj.connEvents[2]->isSet());
  EXPECT_EQ(http.callCount(FakeOp::kOpenRequest), 0);
}

TEST_F(ServerTest, ClosingABusySlotReleasesEverything) {
  addServer();
  obj.segments[1] = Segment{8192, 16384, 9000, -1};
  http.setManual(true);
  ASSERT_TRUE(obj.issueRequest(1, 1));
  ASSERT_TRUE(obj.issueRequest(0, 0));
  ASSERT_EQ(http.queuedCompletions(), 2u);
  obj.connEvents[1]->Set();

  obj.closeSlot(1);
  EXPECT_EQ(obj.slots[1].request.load(), nullptr);
  EXPECT_TRUE(http.request(0).closed);
  EXPECT_FALSE(http.request(1).closed);
  EXPECT_EQ(obj.slots[1].segment, -1);
  EXPECT_EQ(obj.segments[1].owner, -1);
  EXPECT_EQ(obj.segments[1].pos, 9000u);  // a later request continues from here
  EXPECT_EQ(obj.activeMask, 1u);
  EXPECT_FALSE(obj.connEvents[1]->isSet());
  EXPECT_FALSE(obj.closedEvent->isSet());  // the closing notice was waited for
  // No completion of the closed request follows; the other one's does.
  EXPECT_EQ(http.queuedCompletions(), 1u);
  ASSERT_TRUE(http.deliverNext());
  EXPECT_FALSE(obj.connEvents[1]->isSet());
  EXPECT_TRUE(obj.connEvents[0]->isSet());
}

TEST_F(ServerTest, CallbackRecordsCompletionsAndClosingNotices) {
  struct Case {
    uint32_t status;
    bool withResult;
    platform::InternetAsyncResult result;
    uint32_t asyncError;  // 999: untouched
    bool event;
    bool closed;
  };
  constexpr Case kCases[] = {
      {platform::kStatusRequestComplete, true, {1, 0}, 0, true, false},
      {platform::kStatusRequestComplete, true, {1, 12002}, 0, true, false},  // success wins
      {platform::kStatusRequestComplete, true, {0, 12002}, 12002, true, false},
      {platform::kStatusHandleClosing, false, {0, 0}, 999, false, true},
      {21, true, {0, 12002}, 999, false, false},  // anything else is ignored
  };
  ConnSlot& slot = obj.slots[4];
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    slot.asyncError = 999;
    obj.connEvents[4]->Reset();
    obj.closedEvent->Reset();
    platform::InternetAsyncResult result = c.result;
    DownloadObject::wininetStatusCallback(nullptr, reinterpret_cast<uintptr_t>(&slot), c.status,
                                          c.withResult ? &result : nullptr,
                                          c.withResult ? sizeof result : 0);
    EXPECT_EQ(slot.asyncError, c.asyncError);
    EXPECT_EQ(obj.connEvents[4]->isSet(), c.event);
    EXPECT_EQ(obj.closedEvent->isSet(), c.closed);
  }
}

TEST_F(ServerTest, CallbackWithoutASlotDoesNothing) {
  platform::InternetAsyncResult result{0, 12002};
  DownloadObject::wininetStatusCallback(nullptr, 0, platform::kStatusRequestComplete, &result,
                                        sizeof result);
  DownloadObject::wininetStatusCallback(nullptr, 0, platform::kStatusHandleClosing, nullptr, 0);
  EXPECT_FALSE(obj.closedEvent->isSet());
}

// A loopback TCP connection; client() is the socket a request would use.
class Loopback {
 public:
  explicit Loopback(int family) {
    listener_ = ::socket(family, SOCK_STREAM, 0);
    if (listener_ < 0) return;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    }
    auto* sa = reinterpret_cast<sockaddr*>(&address);
    if (::bind(listener_, sa, length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, sa, &length) != 0) {
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(sa)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(sa)->sin6_port);
    client_ = ::socket(family, SOCK_STREAM, 0);
    if (client_ >= 0 && ::connect(client_, sa, length) != 0) {
      ::close(client_);
      client_ = -1;
    }
  }
  ~Loopback() {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  [[nodiscard]] int client() const { return client_; }
  [[nodiscard]] uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
};

class PeerTest : public ServerTest {
 protected:
  // A sent request whose connection is `socket`.
  platform::HINTERNET request(uintptr_t socket) {
    http.respondAlways(FakeResponse{.socket = socket});
    addServer();
    EXPECT_TRUE(obj.issueRequest(0, 0));
    return obj.slots[0].request;
  }
  PeerInfo peer{};
};

TEST_F(PeerTest, ReadsTheIpv4PeerOfTheRequestsSocket) {
  Loopback loopback(AF_INET);
  ASSERT_GE(loopback.client(), 0);
  const platform::HINTERNET r = request(static_cast<uintptr_t>(loopback.client()));
  peer.length = 16;
  EXPECT_EQ(obj.queryPeerAddress(r, peer.address, &peer.length), 0u);
  EXPECT_EQ(peer.length, 16);
  sockaddr_in in{};
  std::memcpy(&in, peer.address, sizeof in);
  EXPECT_EQ(in.sin_family, AF_INET);
  EXPECT_EQ(ntohl(in.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(in.sin_port), loopback.port());
}

TEST_F(PeerTest, Ipv6PeerDoesNotFitTheRecord) {
  Loopback loopback(AF_INET6);
  if (loopback.client() < 0) GTEST_SKIP() << "no IPv6 loopback here";
  const platform::HINTERNET r = request(static_cast<uintptr_t>(loopback.client()));
  peer.length = 16;
  EXPECT_EQ(obj.queryPeerAddress(r, peer.address, &peer.length), platform::kWsaeFault);
}

TEST_F(PeerTest, FailedOptionQueryIsTheResult) {
  Loopback loopback(AF_INET);
  ASSERT_GE(loopback.client(), 0);
  const platform::HINTERNET r = request(static_cast<uintptr_t>(loopback.client()));
  http.failNth(FakeOp::kQueryOption, 0, 12018);
  peer.length = 16;
  // The socket would have answered; the failed query is reported instead.
  EXPECT_EQ(obj.queryPeerAddress(r, peer.address, &peer.length), 12018u);
  EXPECT_EQ(peer.length, 16);
  EXPECT_EQ(peer.address[0], 0);
}

TEST_F(PeerTest, PendingOptionQueryStillAsksTheSocket) {
  const platform::HINTERNET r = request(~uintptr_t{0});
  http.failNth(FakeOp::kQueryOption, 0, platform::kErrorIoPending);
  peer.length = 16;
  // With the query pending the socket is 0, which is no socket here.
  const uint32_t result = obj.queryPeerAddress(r, peer.address, &peer.length);
  EXPECT_TRUE(result == ENOTSOCK || result == EBADF) << result;
}

TEST_F(PeerTest, SocketThatIsNotConnectedGivesTheSocketError) {
  const platform::HINTERNET r = request(~uintptr_t{0});
  peer.length = 16;
  EXPECT_EQ(obj.queryPeerAddress(r, peer.address, &peer.length), static_cast<uint32_t>(EBADF));
}

TEST(SlotCleanup, EndOfTheObjectClosesEveryRequestAndConnection) {
  FakeClock clock;
  FakeHttpClient http;
  {
    DownloadObject o{platform::Environment{&clock, &http}};
    o.lock = platform::Mutex::create();
    o.closedEvent = platform::Event::create();
    o.session = http.InternetOpenA("t", 0, nullptr, nullptr, platform::kFlagAsync);
    ASSERT_TRUE(http.InternetSetStatusCallback(o.session, &DownloadObject::wininetStatusCallback));
    o.serverCount = 2;
    for (uint32_t i = 0; i < 2; ++i) {
      std::snprintf(o.servers[i].hostName, sizeof o.servers[i].hostName, "mirror%u.test", i);
    }
    for (uint32_t i = 0; i < 3; ++i) {
      o.connEvents[i] = platform::Event::create();
      o.slots[i].lock = o.lock.get();
      o.slots[i].closedEvent = o.closedEvent.get();
      o.slots[i].event = o.connEvents[i].get();
      o.segments[i] = Segment{i * 100ull, i * 100ull + 100, i * 100ull, -1};
      ASSERT_TRUE(o.issueRequest(i, i));
    }
    EXPECT_EQ(http.openRequests(), 3);
    EXPECT_EQ(http.openConnects(), 2);
  }
  EXPECT_EQ(http.openHandles(), 0);
  EXPECT_EQ(http.badCloses(), 0);
}

}  // namespace
}  // namespace zebnet::testing
