// The scripted client the engine tests drive the engine with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/errors.h"
#include "support/fake_net_client.h"

namespace zebnet::testing {
namespace {

using Kind = net::ReadResult::Kind;

// Keeps the error of each completion in arrival order, so the size counts completions and the
// values tell their outcomes. It has no lock: the fake calls it on the thread that drives the
// test.
class CountingSink final : public net::EventSink {
 public:
  void completed(uint32_t error) override { errors.push_back(error); }
  std::vector<uint32_t> errors;
};

net::Target mirror(const char* url) { return net::parseTarget(url).target; }

class Fake : public ::testing::Test {
 protected:
  void SetUp() override {
    session = client.openSession({.userAgent = "agent", .receiveTimeoutMs = 60000}).session;
    ASSERT_NE(session, nullptr);
  }
  std::unique_ptr<net::Request> open(const net::RequestSpec& spec = {}) {
    return session->open(mirror("http://m.test/f.bin?x"), spec, sink).request;
  }

  // Members go in reverse order, so the session is destroyed before the client it came from.
  // Requests are locals of the test body and are gone before the sink they report to.
  FakeNetClient client;
  std::unique_ptr<net::Session> session;
  CountingSink sink;
};

TEST_F(Fake, AutomaticModeCompletesInsideTheCallAndLendsTheBodyInChunks) {
  FakeNetResponse response;
  response.head.contentLength = 10;
  response.body = "0123456789";
  response.chunk = 4;
  // The loop below stops only at kError, so this scripted error, given once the body is used up,
  // is what ends it.
  response.readError = net::kErrorConnectionReset;
  client.respondAlways(response);
  const auto request = open({.range = net::ByteRange{.first = 5}, .headerLines = {"X-A: 1"}});
  // There is no head until the send has completed.
  EXPECT_EQ(request->head(), nullptr);
  EXPECT_EQ(request->send(), 0u);
  EXPECT_EQ(sink.errors, std::vector<uint32_t>{0});
  ASSERT_NE(request->head(), nullptr);
  EXPECT_EQ(request->head()->contentLength, 10u);
  std::string body;
  int pendings = 0;
  for (net::ReadResult got = request->read(); got.kind != Kind::kError; got = request->read()) {
    if (got.kind == Kind::kPending) ++pendings;
    if (got.kind == Kind::kBytes) body.append(got.bytes.data(), got.bytes.size());
  }
  EXPECT_EQ(body, "0123456789");
  // Ten bytes in chunks of 4 arrive as 4, 4 and 2, and each chunk is announced by one pending
  // read.
  EXPECT_EQ(pendings, 3);
  // One completion for the send and one for each of the three pending reads; the final error comes
  // straight from read().
  EXPECT_EQ(sink.errors.size(), 4u);
  EXPECT_EQ(request->read().error, net::kErrorConnectionReset);
  const FakeNetRequest logged = client.request(0);
  EXPECT_EQ(logged.target.host, "m.test");
  EXPECT_EQ(logged.target.objectName(), "/f.bin?x");
  EXPECT_EQ(logged.spec.range->first, 5u);
  // The lookup ignores case and drops the blank after the colon.
  EXPECT_EQ(logged.header("x-a"), "1");
  EXPECT_TRUE(logged.sent);
  EXPECT_EQ(client.sessions()[0].userAgent, "agent");
}

TEST_F(Fake, ManualModeQueuesAndAClosedRequestHearsNothing) {
  client.setManual(true);
  client.respondAlways(FakeNetResponse{.body = "abc", .chunk = 0});
  auto first = open();
  auto second = open();
  EXPECT_EQ(first->send(), 0u);
  EXPECT_EQ(second->send(), 0u);
  EXPECT_TRUE(sink.errors.empty());
  EXPECT_EQ(client.queuedCompletions(), 2u);
  // Closing takes the request's own queued completion away, so 2 becomes 1 and only the second
  // request is heard.
  first->close();
  EXPECT_EQ(client.queuedCompletions(), 1u);
  EXPECT_TRUE(client.deliverNext());
  EXPECT_FALSE(client.deliverNext());
  EXPECT_EQ(sink.errors.size(), 1u);
  // In manual mode a pending read queues its completion instead of calling the sink, which brings
  // the count back to 1.
  EXPECT_EQ(second->read().kind, Kind::kPending);
  EXPECT_EQ(client.queuedCompletions(), 1u);
  second.reset();  // letting go closes too
  EXPECT_EQ(client.queuedCompletions(), 0u);
  EXPECT_EQ(client.openRequests(), 0);
  EXPECT_EQ(client.badCloses(), 0);
  // Each request has been closed once so far; closing the first again is what counts as a bad
  // close.
  first->close();
  EXPECT_EQ(client.badCloses(), 1);
}

TEST_F(Fake, FailuresAreScripted) {
  // The counter lives in the lambda, hence mutable, and counts every open: the second one is
  // refused.
  client.failOpens([calls = 0](const FakeNetRequest&) mutable {
    return ++calls == 2 ? net::kErrorOutOfMemory : 0u;
  });
  client.setHandler([](const FakeNetRequest& r) {
    // The two failures take different ways: syncSendError is returned by send() with no
    // completion, while sendError lets send() return 0 and reaches the sink.
    return r.seq == 0 ? FakeNetResponse{.syncSendError = net::kErrorInternal}
                      : FakeNetResponse{.sendError = net::kErrorTimeout};
  });
  const auto first = open();
  EXPECT_EQ(first->send(), net::kErrorInternal);
  EXPECT_TRUE(sink.errors.empty());
  const net::OpenResult refused = session->open(mirror("http://m.test/"), {}, sink);
  EXPECT_EQ(refused.request, nullptr);
  EXPECT_EQ(refused.error, net::kErrorOutOfMemory);
  const auto third = open();
  EXPECT_EQ(third->send(), 0u);
  EXPECT_EQ(sink.errors, std::vector<uint32_t>{net::kErrorTimeout});
  EXPECT_EQ(third->head(), nullptr);
  // A failed send leaves its error for later reads too.
  EXPECT_EQ(third->read().error, net::kErrorTimeout);
  EXPECT_EQ(client.requestCount(), 2u);  // the refused open is not a request
}

TEST_F(Fake, TheBodyIsLentInPlaceUpToTheViewLimit) {
  client.setMaxView(3);
  // All 7 bytes are ready at once, so the view limit alone splits them: 3, 3, then 1.
  client.respondAlways(FakeNetResponse{.body = "abcdefg", .initial = 7, .stallAfterBody = true});
  const auto request = open();
  ASSERT_EQ(request->send(), 0u);
  const net::ReadResult a = request->read();
  const net::ReadResult b = request->read();
  ASSERT_EQ(a.kind, Kind::kBytes);
  EXPECT_EQ(std::string(a.bytes.data(), a.bytes.size()), "abc");
  // The second view starts where the first ended, which shows that the bytes are not copied for
  // each read.
  EXPECT_EQ(b.bytes.data(), a.bytes.data() + 3);
  EXPECT_EQ(request->read().bytes.size(), 1u);
  EXPECT_EQ(request->read().kind, Kind::kPending);  // and stays so, without a completion
  EXPECT_EQ(sink.errors.size(), 1u);
}

TEST_F(Fake, TheConnectionLimitAndSessions) {
  EXPECT_EQ(client.maxConnsPerServer(), 2u);
  EXPECT_EQ(client.setMaxConnsPerServer(12), 0u);
  EXPECT_EQ(client.maxConnsPerServer(), 12u);
  client.setSetMaxConnsError(net::kErrorInternal);
  EXPECT_EQ(client.setMaxConnsPerServer(3), net::kErrorInternal);
  // A refused set is not logged and leaves the limit alone, so only 12 is listed.
  EXPECT_EQ(client.maxConnsSets(), std::vector<uint32_t>{12});
  client.setSessionError(net::kErrorOutOfMemory);
  EXPECT_EQ(client.openSession({}).error, net::kErrorOutOfMemory);
  // The one open session is the fixture's; the failed open adds none.
  EXPECT_EQ(client.openSessions(), 1);
  session.reset();
  EXPECT_EQ(client.openSessions(), 0);
}

}  // namespace
}  // namespace zebnet::testing
