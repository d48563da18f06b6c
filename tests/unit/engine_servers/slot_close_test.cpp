// Closing a slot, the slot as its requests' sink, and the peer address the
// client reports for a request.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>

#include "platform/last_error.h"
#include "support/server_fixture.h"

namespace zebnet::testing {
namespace {

// What makes slot 2 idle here is that no request was ever issued on it, not its busy bit. It is
// marked busy, owns segment 4 and has its event set, and closeSlot must leave all of that alone.
TEST_F(ServerTest, ClosingAnIdleSlotChangesNothing) {
  ConnSlot& slot = obj.run.slots()[2];
  slot.segment = 4;
  obj.run.plan()[4].owner = 2;
  obj.run.slots().markBusy(2);
  obj.run.slots().markBusy(0);
  obj.run.slots().event(2)->Set();
  obj.run.requests().closeSlot(2);
  EXPECT_EQ(slot.segment, 4);
  EXPECT_EQ(obj.run.plan()[4].owner, 2);
  EXPECT_EQ(obj.run.slots().busyMask(), (1u << 2) | 1u);
  EXPECT_TRUE(obj.run.slots().event(2)->isSet());
  EXPECT_EQ(http.requestCount(), 0u);
}

TEST_F(ServerTest, ClosingABusySlotReleasesEverything) {
  addServer();
  // The position 9000 lies past the start 8192, so the check after the close can tell a kept
  // position from one set back to the start.
  obj.run.plan()[1] = Segment{8192, 16384, 9000, -1};
  // Completions now queue until deliverNext, so both requests are still pending when slot 1 is
  // closed.
  http.setManual(true);
  // Slot 1 is issued first, which makes its request number 0 in the fake client and slot 0's
  // request number 1.
  ASSERT_TRUE(obj.run.requests().issueRequest(1, 1));
  ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  ASSERT_EQ(http.queuedCompletions(), 2u);
  // Set by hand, since no completion has been delivered yet; the close has to clear it, or a stale
  // wake would outlive the request.
  obj.run.slots().event(1)->Set();

  obj.run.slots()[1].acceptHead();
  obj.run.requests().closeSlot(1);
  EXPECT_EQ(obj.run.slots()[1].request.get(), nullptr);
  EXPECT_EQ(obj.run.slots()[1].phase(), SlotPhase::kIdle);
  EXPECT_TRUE(obj.run.slots()[1].rangeAsked());  // kept until the run resets the slot
  EXPECT_TRUE(http.request(0).closed);
  EXPECT_FALSE(http.request(1).closed);
  EXPECT_EQ(obj.run.slots()[1].segment, -1);
  EXPECT_EQ(obj.run.plan()[1].owner, -1);
  EXPECT_EQ(obj.run.plan()[1].pos, 9000u);  // a later request continues from here
  EXPECT_EQ(obj.run.slots().busyMask(), 1u);
  EXPECT_FALSE(obj.run.slots().event(1)->isSet());
  // No completion of the closed request follows; the other one's does.
  EXPECT_EQ(http.queuedCompletions(), 1u);
  ASSERT_TRUE(http.deliverNext());
  EXPECT_FALSE(obj.run.slots().event(1)->isSet());
  EXPECT_TRUE(obj.run.slots().event(0)->isSet());
}

TEST_F(ServerTest, SinkRecordsTheOutcomeAndWakesTheWorker) {
  constexpr uint32_t kErrors[] = {0, 12002, 0};
  ConnSlot& slot = obj.run.slots()[4];
  for (const uint32_t error : kErrors) {
    SCOPED_TRACE(error);
    // A planted value, so that an expected 0 must have been written by completed() and cannot be
    // left over. Success has to wake the worker just as an error does.
    slot.asyncError = 999;
    obj.run.slots().event(4)->Reset();
    slot.completed(error);
    EXPECT_EQ(slot.asyncError, error);
    EXPECT_TRUE(obj.run.slots().event(4)->isSet());
  }
}

// Takes a request as far as the recording of its mirror's peer: issue, then handleCompletion. The
// peer is kept although the response itself ends in a failure result.
class PeerTest : public ServerTest {
 protected:
  // The first response (a 500, refused without further checks) of a request
  // whose client reports `peer`.
  void answerFrom(const net::PeerAddress& peer) {
    addServer();
    http.respondAlways(RawAnswer{.status = 500, .peer = peer});
    ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
    uint64_t bytes = 0;
    EXPECT_EQ(obj.run.responses().handleCompletion(0, &bytes), kResultServerFailure);
  }
};

TEST_F(PeerTest, TheClientsIpv4PeerIsRecorded) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(8080);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  answerFrom(net::PeerAddress{0, in});
  const PeerInfo& peer = obj.run.mirrors()[0].peer();
  EXPECT_EQ(peer.error, 0u);
  EXPECT_EQ(peer.length, 16);
  sockaddr_in recorded{};
  std::memcpy(&recorded, peer.address, sizeof recorded);
  EXPECT_EQ(recorded.sin_family, AF_INET);
  EXPECT_EQ(ntohl(recorded.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(recorded.sin_port), 8080);
}

TEST_F(PeerTest, AFailedPeerLeavesItsErrorAndNoAddress) {
  constexpr uint32_t kErrors[] = {platform::kWsaeFault, EBADF, ENOTCONN};
  for (const uint32_t error : kErrors) {
    SCOPED_TRACE(error);
    // Drops the mirror of the round before, so that the one answerFrom adds is mirror 0 again.
    obj.run.mirrors().resetGroup();
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(1);
    answerFrom(net::PeerAddress{error, in});
    const PeerInfo& peer = obj.run.mirrors()[0].peer();
    EXPECT_EQ(peer.error, error);
    // The length is 16 even without an address, so a reader has to go by the error and not by the
    // length.
    EXPECT_EQ(peer.length, 16);
    EXPECT_EQ(peer.address[0], 0);
    EXPECT_EQ(peer.address[2], 0);
  }
}

TEST(SlotCleanup, EndOfTheObjectClosesEveryRequestAndTheSession) {
  FakeClock clock;
  FakeNetClient http;
  {
    // The run lives in this inner block so that it is destroyed while the client and the clock
    // still exist, and the client's counters can be read afterwards.
    const std::unique_ptr<TestRun> made = RunBuilder(clock, http).events().build();
    TestRun& o = *made;
    o.run.mirrors().setCount(2);
    for (uint32_t i = 0; i < 2; ++i) {
      editTarget(o.run.mirrors(), i,
                 [&](net::Target& t) { t.host = "mirror" + std::to_string(i); });
    }
    for (uint32_t i = 0; i < 3; ++i) {
      o.run.plan()[i] = Segment{i * 100ull, i * 100ull + 100, i * 100ull, -1};
      ASSERT_TRUE(o.run.requests().issueRequest(i, i));
    }
    EXPECT_EQ(http.openRequests(), 3);
    // Three requests to two mirrors share a single session.
    EXPECT_EQ(http.openSessions(), 1);
  }
  EXPECT_EQ(http.openRequests(), 0);
  EXPECT_EQ(http.openSessions(), 0);
  EXPECT_EQ(http.badCloses(), 0);
}

}  // namespace
}  // namespace zebnet::testing
