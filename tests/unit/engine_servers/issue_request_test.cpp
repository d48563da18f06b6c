// Request issue: the GET that goes out for a segment (target, range, extra
// header lines), what a sent request leaves in the slot,
// and the failures on the way, each of which takes only that attempt's
// server out of use and moves on to the next.
#include <string>

#include "engine/requests.h"
#include "support/server_fixture.h"

namespace zebnet::testing {
namespace {

// Issues requests with issueRequest(slot, segment) against a fake client, then reads what the
// client logged and what the slot, plan, mirrors and status hold. A call closes the slot's earlier
// request, chooses a mirror, and opens and sends the new one; if either step fails it goes on to
// the next mirror until one request is out or no mirror is left. A true result means only that the
// send was started: its outcome arrives later through the slot's event and asyncError.
TEST_F(ServerTest, RequestIsForTheServersTarget) {
  addServer("/dl/file.bin", "?id=7");
  ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  ASSERT_EQ(http.requestCount(), 1u);
  const FakeNetRequest r = http.request(0);
  EXPECT_EQ(r.target.host, "mirror0.test");
  EXPECT_EQ(r.target.port, 80);
  EXPECT_EQ(r.target.objectName(), "/dl/file.bin?id=7");
  EXPECT_FALSE(r.spec.range);
  EXPECT_TRUE(r.spec.headerLines.empty());
  EXPECT_TRUE(r.sent);
}

TEST_F(ServerTest, RangeLineOnlyFromALaterPosition) {
  struct Case {
    uint64_t pos;
    bool rangeAskedBefore;
    const char* range;  // null: no Range line
    bool rangeAskedAfter;
  };
  // The range is open-ended, from the position with no last byte. The case of 1 << 40 is there
  // because 1099511627776 does not fit in 32 bits and would be cut short by a narrower type.
  constexpr Case kCases[] = {
      {0, false, nullptr, false},
      {0, true, nullptr, true},  // only the per-run reset forgets it
      {8192, false, "bytes=8192-", true},
      {1048576, false, "bytes=1048576-", true},
      {1ull << 40, false, "bytes=1099511627776-", true},
  };
  addServer();
  uint32_t slot = 0;  // a slot of its own for each case
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pos);
    // The segment ends at 1 << 41, past the largest position in the table, so there are bytes left
    // to ask for in each case.
    obj.run.plan()[0] = Segment{0, 1ull << 41, c.pos, -1};
    if (c.rangeAskedBefore) obj.run.slots()[slot].noteRangeAsked();
    ASSERT_TRUE(obj.run.requests().issueRequest(slot, 0));
    const FakeNetRequest r = http.requests().back();
    EXPECT_EQ(addedHeader(r, "Range"), c.range == nullptr ? "" : c.range);
    // The Range value is kept apart from headerLines, which hold just the job's own lines and so
    // stay empty here.
    EXPECT_TRUE(r.spec.headerLines.empty());
    EXPECT_EQ(obj.run.slots()[slot].rangeAsked(), c.rangeAskedAfter);
    ++slot;
  }
}

TEST_F(ServerTest, ExtraHeaderLinesFollowTheRangeInTheirOrder) {
  restart([](RunBuilder& b) { b.headerLines({"X-One: 1", "Cookie: a=b; c=d", "X-Three: 3"}); });
  addServer();
  obj.run.plan()[1] = Segment{8192, 16384, 8192, -1};
  ASSERT_TRUE(obj.run.requests().issueRequest(1, 1));
  const FakeNetRequest r = http.request(0);
  EXPECT_EQ(addedHeader(r, "Range"), "bytes=8192-");
  const std::vector<std::string> expected = {"X-One: 1", "Cookie: a=b; c=d", "X-Three: 3"};
  // The comparison is of the whole list, so a Range line slipped in among the job's lines, or a
  // changed order, would fail it.
  EXPECT_EQ(r.spec.headerLines, expected);
}

TEST_F(ServerTest, SentRequestFillsTheSlot) {
  addServers(2);
  // Moves the choice to mirror 1, so that the server checked below differs from a plain 0.
  obj.run.mirrors().takeOutOfUse(0);
  ConnSlot& slot = obj.run.slots()[3];
  slot.acceptHead();  // left from an earlier request
  slot.bytes = 5;
  slot.windowBytes = 6;
  slot.curSpeed = 7;
  slot.windowSpeed = 8;
  slot.avgSpeed = 9;
  // The segment has a previous owner, 7, to be replaced by slot 3, and a position inside it, 40,
  // that issuing must not move.
  obj.run.plan()[2] = Segment{0, 100, 40, 7};
  // Another slot is busy already, which shows that issuing adds its own bit and keeps the others:
  // bits 5 and 3 together.
  obj.run.slots().markBusy(5);
  obj.status.recordCode(12029);
  clock.set(123456);

  const uint64_t issuedBefore = obj.run.requests().requestsIssued();
  ASSERT_TRUE(obj.run.requests().issueRequest(3, 2));
  EXPECT_NE(slot.request.get(), nullptr);
  EXPECT_TRUE(slot.requestOpen());
  // The id is the running count of issued requests, so the first one after issuedBefore is
  // issuedBefore + 1.
  EXPECT_EQ(slot.requestId, issuedBefore + 1);
  EXPECT_EQ(slot.server, 1u);
  EXPECT_EQ(slot.phase(), SlotPhase::kAwaitingHead);
  // The clock counts milliseconds and the slot whole seconds, rounded down: 123456 becomes 123.
  EXPECT_EQ(slot.startTime, 123u);
  EXPECT_EQ(slot.windowStart, 123u);
  EXPECT_EQ(slot.bytes, 0u);
  EXPECT_EQ(slot.windowBytes, 0u);
  EXPECT_EQ(slot.curSpeed, 0u);
  EXPECT_EQ(slot.windowSpeed, 0u);
  EXPECT_EQ(slot.avgSpeed, 9u);  // kept: the supervision's figure
  EXPECT_EQ(slot.segment, 2);
  EXPECT_EQ(obj.run.plan()[2].owner, 3);
  EXPECT_EQ(obj.run.plan()[2].pos, 40u);
  EXPECT_EQ(obj.run.slots().busyMask(), (1u << 5) | (1u << 3));
  EXPECT_EQ(obj.status.code(), 0);  // sent, its outcome to follow
}

TEST_F(ServerTest, SendCompletionReachesTheSlotAsItsSink) {
  struct Case {
    uint32_t sendError;
  };
  constexpr Case kCases[] = {{0}, {12029}};
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sendError);
    // sendError arrives with the completion, after the call has returned, so even 12029 leaves
    // issueRequest true. A send that fails at once is set up with syncSendError instead.
    http.respondAlways(RawAnswer{.sendError = c.sendError});
    // A leftover value, so that the case with error 0 proves that the completion writes its result
    // on success too.
    obj.run.slots()[0].asyncError = 555;
    ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));  // the outcome comes with the completion
    EXPECT_TRUE(obj.run.slots().event(0)->isSet());
    EXPECT_EQ(obj.run.slots()[0].asyncError, c.sendError);
  }
}

TEST_F(ServerTest, StaleSignalIsResetBeforeTheSend) {
  addServer();
  // Holds completions back until deliverNext, otherwise the new signal would hide whether the old
  // one was reset.
  http.setManual(true);
  obj.run.slots().event(0)->Set();
  ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  // A signal left set would let a wait on this slot return before the new send has completed.
  EXPECT_FALSE(obj.run.slots().event(0)->isSet());
  EXPECT_EQ(http.queuedCompletions(), 1u);
  ASSERT_TRUE(http.deliverNext());
  EXPECT_TRUE(obj.run.slots().event(0)->isSet());
}

TEST_F(ServerTest, SlotsEarlierRequestIsClosedFirst) {
  addServer();
  ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  ASSERT_EQ(http.requestCount(), 2u);
  // A slot holds one request at a time. If the first were not closed, two would be open after
  // this.
  EXPECT_TRUE(http.request(0).closed);
  EXPECT_FALSE(http.request(1).closed);
  EXPECT_EQ(http.openRequests(), 1);
}

// One attempt fails on the way; only that attempt's server is taken out of
// use and the request goes to the next one in the order.
struct FailureCase {
  const char* name;
  bool send;  // the send fails, else the open
  uint64_t pos;
};

constexpr FailureCase kFailureCases[] = {
    {"open", false, 0},
    {"open from a later position", false, 8192},
    {"send", true, 8192},
};

TEST_F(ServerTest, EachFailureTakesOnlyThatServerOutAndMovesOn) {
  constexpr uint32_t kError = 12030;
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own client and run, since the failure leaves mirror 0 out of use and the
    // client set to fail.
    FakeNetClient client;
    const std::unique_ptr<TestRun> made =
        RunBuilder(clock, client).events().mirrors(3, "/f").headerLines({"A: 1", "B: 2"}).build();
    TestRun& o = *made;
    o.run.plan()[0] = Segment{0, 1 << 20, c.pos, -1};

    if (c.send) {
      client.setHandler([&](const FakeNetRequest& r) -> FakeNetResponse {
        // Fails the send call itself, for mirror 0 only; 0 lets the others through.
        return RawAnswer{.syncSendError = r.target.host == "mirror0.test" ? kError : 0u};
      });
    } else {
      client.failOpens(
          [&](const FakeNetRequest& r) { return r.target.host == "mirror0.test" ? kError : 0u; });
    }

    ASSERT_TRUE(o.run.requests().issueRequest(0, 0));
    EXPECT_EQ(o.run.mirrors()[0].disabled(), 1u);
    EXPECT_EQ(o.run.mirrors()[0].lastError(), kError);
    // The mirror goes out of use at once without its failure count rising, so this path does not
    // draw on the retry limit.
    EXPECT_EQ(o.run.mirrors()[0].failures(), 0u);
    EXPECT_EQ(o.run.mirrors()[1].disabled(), 0u);
    EXPECT_EQ(o.run.mirrors()[2].disabled(), 0u);
    EXPECT_EQ(o.run.slots()[0].server, 1u);
    // The error stays with the mirror as its lastError; the run's status reports the attempt that
    // went through.
    EXPECT_EQ(o.status.code(), 0);
    EXPECT_EQ(o.run.slots().busyMask(), 1u);
    EXPECT_EQ(o.run.plan()[0].owner, 0);
    // The failed attempt's request, if it was opened, has been closed.
    const std::vector<FakeNetRequest> log = client.requests();
    ASSERT_FALSE(log.empty());
    for (size_t k = 0; k + 1 < log.size(); ++k) EXPECT_TRUE(log[k].closed) << k;
    EXPECT_EQ(log.back().target.host, "mirror1.test");
    // The second attempt carries the full set of extra lines again, neither lost nor doubled by
    // the first.
    EXPECT_EQ(log.back().spec.headerLines, (std::vector<std::string>{"A: 1", "B: 2"}));
    EXPECT_FALSE(log.back().closed);
    EXPECT_EQ(client.openRequests(), 1);
  }
}

TEST_F(ServerTest, WhenEveryAttemptFailsTheLastCodeStays) {
  restart([](RunBuilder& b) { b.headerLines({"X-A: 1"}); });
  addServers(2);
  // A different code for each mirror shows which one is kept. Mirror 0 fails with 12030, then
  // mirror 1 with 12031, and the last choice finds no usable mirror and leaves the code alone, so
  // 12031 remains.
  http.failOpens(
      [](const FakeNetRequest& r) { return r.target.host == "mirror0.test" ? 12030u : 12031u; });
  obj.run.plan()[0].owner = -1;
  EXPECT_FALSE(obj.run.requests().issueRequest(0, 0));
  EXPECT_EQ(obj.status.code(), 12031);
  EXPECT_EQ(obj.run.mirrors()[0].lastError(), 12030u);
  EXPECT_EQ(obj.run.mirrors()[1].lastError(), 12031u);
  EXPECT_EQ(obj.run.mirrors()[0].disabled(), 1u);
  EXPECT_EQ(obj.run.mirrors()[1].disabled(), 1u);
  // After the last failure the slot holds no request and is not busy, so it can be used again.
  EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
  EXPECT_EQ(obj.run.slots().busyMask(), 0u);
  EXPECT_EQ(http.openRequests(), 0);
  // The choice that found nothing left the text of its earlier walk.
  EXPECT_EQ(message(), expectedText(diag::Msg::kNoValidServer, ZN_ERR_NO_VALID_SERVER));
}

TEST_F(ServerTest, UnopenableSchemeTakesTheServerOut) {
  addServers(2);
  editTarget(obj.run.mirrors(), 0, [](net::Target& t) { t.scheme = net::Scheme::kFtp; });
  ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  EXPECT_EQ(obj.run.mirrors()[0].disabled(), 1u);
  // The refused scheme is handled like any other failed open: the error is noted, the mirror goes
  // out of use and the next one gets the request.
  EXPECT_EQ(obj.run.mirrors()[0].lastError(), net::kErrorUnrecognizedScheme);
  EXPECT_EQ(obj.run.slots()[0].server, 1u);
}

TEST_F(ServerTest, FailedSendRecordsItsCode) {
  addServers(1);
  http.respondAlways(RawAnswer{.syncSendError = 12029});
  EXPECT_FALSE(obj.run.requests().issueRequest(0, 0));
  EXPECT_EQ(obj.status.code(), 12029);
  EXPECT_EQ(obj.run.mirrors()[0].lastError(), 12029u);
  EXPECT_EQ(obj.run.mirrors()[0].disabled(), 1u);
  // The open had succeeded before the send failed, so there is a request to close; left open, it
  // would belong to no slot.
  EXPECT_TRUE(http.request(0).closed);
}

TEST_F(ServerTest, NoServerLeavesTheSlotIdle) {
  addServers(1);
  obj.run.mirrors().takeOutOfUse(0);
  obj.run.slots()[0].segment = -1;
  EXPECT_FALSE(obj.run.requests().issueRequest(0, 0));
  EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
  EXPECT_EQ(obj.run.slots().busyMask(), 0u);
  // The choice comes before the open, so without a mirror the client is not asked for anything.
  EXPECT_EQ(http.requestCount(), 0u);
}

}  // namespace
}  // namespace zebnet::testing
