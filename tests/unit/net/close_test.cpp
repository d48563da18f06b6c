// Closing a request at any moment: close() returns once the client has let
// go, and no completion follows, so the caller may free the sink.  Run under
// ASan and TSan: a late completion touches a freed Sink.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "httpd/test_server.h"
#include "net_harness.h"

namespace zebnet::net_test {
namespace {

class Close : public ::testing::Test {
 protected:
  void SetUp() override {
    server.addFile("/f.bin", 4 << 20, 9);
    server.setFaults("/stall-head.bin", httpd::Faults{.stallMs = 10000, .stallAfterBytes = -1});
    server.addFile("/stall-head.bin", 1000, 1);
    server.setFaults("/stall-body.bin", httpd::Faults{.stallMs = 10000, .stallAfterBytes = 20000});
    server.addFile("/stall-body.bin", 1 << 20, 1);
    server.addFile("/mid.bin", 1 << 20, 6);
  }
  [[nodiscard]] net::Target at(const char* path) const {
    return Harness::local(server.port(), path);
  }

  httpd::TestServer server;
  Harness h;
};

TEST_F(Close, WhileTheSendIsPending) {
  auto sink = std::make_unique<Sink>();
  auto request = h.open(at("/stall-head.bin"), *sink);
  EXPECT_EQ(request->send(), 0u);
  Harness::close(*request, *sink);
  EXPECT_EQ(sink->completions.load(), 0);
  sink.reset();  // a completion from now on would touch freed memory
  request.reset();
}

TEST_F(Close, WhileAReadIsPending) {
  auto sink = std::make_unique<Sink>();
  auto request = h.open(at("/stall-body.bin"), *sink);
  ASSERT_EQ(Harness::send(*request, *sink), 0u);
  ASSERT_TRUE(Harness::readUntilPending(*request));
  Harness::close(*request, *sink);
  EXPECT_EQ(sink->afterClose.load(), 0);
  sink.reset();
}

TEST_F(Close, ByLettingTheRequestGo) {
  auto sink = std::make_unique<Sink>();
  auto request = h.open(at("/stall-body.bin"), *sink);
  ASSERT_EQ(Harness::send(*request, *sink), 0u);
  ASSERT_TRUE(Harness::readUntilPending(*request));
  request.reset();
  sink->closeReturned = true;
  EXPECT_EQ(sink->afterClose.load(), 0);
  sink.reset();
}

TEST_F(Close, FromAnotherThreadThanTheSender) {
  auto sink = std::make_unique<Sink>();
  auto request = h.open(at("/stall-body.bin"), *sink);
  ASSERT_EQ(Harness::send(*request, *sink), 0u);
  ASSERT_TRUE(Harness::readUntilPending(*request));
  std::thread closer([&] { Harness::close(*request, *sink); });
  closer.join();
  EXPECT_EQ(sink->afterClose.load(), 0);
  sink.reset();
}

TEST_F(Close, AClosedRequestRefusesEverything) {
  Sink sink;
  auto request = h.open(at("/f.bin"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  const net::ResponseHead* head = request->head();
  ASSERT_NE(head, nullptr);
  Harness::close(*request, sink);
  EXPECT_EQ(head->status, 200u);  // what was handed out stays valid
  EXPECT_EQ(request->head(), nullptr);
  EXPECT_EQ(request->send(), net::kErrorInvalidHandle);
  const net::ReadResult read = request->read();
  EXPECT_EQ(read.kind, net::ReadResult::Kind::kError);
  EXPECT_EQ(read.error, net::kErrorInvalidHandle);
  EXPECT_EQ(request->peer().error, net::kErrorInvalidHandle);
  request->close();  // a second close does nothing
}

// A sink that closes its own request from its completion, on the I/O thread.
class ClosingSink final : public net::EventSink {
 public:
  void completed(uint32_t /*error*/) override {
    ++calls;
    request->close();
    closed = true;
  }
  std::unique_ptr<net::Request> request;
  std::atomic<int> calls{0};
  std::atomic<bool> closed{false};
};

TEST_F(Close, FromTheRequestsOwnCompletion) {
  ClosingSink sink;
  sink.request = h.open(at("/f.bin"), sink);
  ASSERT_EQ(sink.request->send(), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!sink.closed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(sink.closed.load());
  EXPECT_EQ(sink.calls.load(), 1);
}

TEST_F(Close, AtEveryMomentOfManyTransfers) {
  // Requests closed right after the send, part-way through the body, after
  // the end, and while the transfer runs unread, with the others running on.
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<std::unique_ptr<net::Request>> requests;
    for (int i = 0; i < 4; ++i) {
      sinks.push_back(std::make_unique<Sink>());
      requests.push_back(h.open(at("/mid.bin"), *sinks.back()));
      EXPECT_EQ(requests.back()->send(), 0u);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
    for (int i = 0; i < 4; ++i) {
      if (i == 1 && sinks[i]->wait()) {
        static_cast<void>(Harness::readAll(*requests[i], *sinks[i], 100000));
      }
      if (i == 2 && sinks[i]->wait()) {
        EXPECT_TRUE(Harness::readAll(*requests[i], *sinks[i]).ended);
      }
      Harness::close(*requests[i], *sinks[i]);
      EXPECT_EQ(sinks[i]->afterClose.load(), 0);
      sinks[i].reset();
    }
  }
}

TEST_F(Close, TheEndOfTheSessionStopsEveryCompletion) {
  auto sink = std::make_unique<Sink>();
  auto request = h.open(at("/stall-body.bin"), *sink);
  ASSERT_EQ(Harness::send(*request, *sink), 0u);
  ASSERT_TRUE(Harness::readUntilPending(*request));
  h.session.reset();
  sink->closeReturned = true;
  EXPECT_EQ(sink->afterClose.load(), 0);
  // The request stays safe to close and to let go.
  request->close();
  request.reset();
  sink.reset();
}

}  // namespace
}  // namespace zebnet::net_test
