// The receive time-out (no byte for that long while a send or a read waits)
// and a connection that cannot be made.
#include <gtest/gtest.h>

#include "httpd/test_server.h"
#include "net_harness.h"

namespace zebnet::net_test {
namespace {

constexpr uint32_t kReceiveTimeoutMs = 300;
constexpr uint32_t kStallMs = 10000;  // far longer than the time-out

TEST(ReceiveTimeout, AStallBeforeTheHeadFailsTheSend) {
  httpd::TestServer server;
  server.addFile("/f.bin", 100000, 1);
  server.setFaults("/f.bin", httpd::Faults{.stallMs = kStallMs, .stallAfterBytes = -1});
  Harness h(kDefaultAgent, kReceiveTimeoutMs);
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
  EXPECT_EQ(Harness::send(*request, sink), net::kErrorTimeout);
  Harness::close(*request, sink);
}

TEST(ReceiveTimeout, AStallInTheBodyFailsThePendingRead) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1 << 20, 1);
  server.setFaults("/f.bin", httpd::Faults{.stallMs = kStallMs, .stallAfterBytes = 50000});
  Harness h(kDefaultAgent, kReceiveTimeoutMs);
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  const Body body = Harness::readAll(*request, sink);
  EXPECT_FALSE(body.ended);
  EXPECT_EQ(body.error, net::kErrorTimeout);
  EXPECT_EQ(body.bytes.size(), 50000u);
  // Later reads keep failing with the transfer's error.
  const net::ReadResult again = request->read();
  EXPECT_EQ(again.kind, net::ReadResult::Kind::kError);
  EXPECT_EQ(again.error, net::kErrorTimeout);
  Harness::close(*request, sink);
}

TEST(ReceiveTimeout, ASlowButSteadyBodyIsNoTimeout) {
  httpd::TestServer server;
  server.addFile("/f.bin", 6000, 1);
  server.setFaults("/f.bin", httpd::Faults{.rateLimit = 6000});
  Harness h(kDefaultAgent, kReceiveTimeoutMs);
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  const Body body = Harness::readAll(*request, sink);
  EXPECT_TRUE(body.ended);
  EXPECT_EQ(body.bytes.size(), 6000u);
  Harness::close(*request, sink);
}

TEST(ConnectTimeout, APortWithoutListenerCannotConnect) {
  uint16_t port = 0;
  {
    httpd::TestServer server;  // a port that was free a moment ago, and is closed now
    port = server.port();
  }
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(port, "/"), sink);
  EXPECT_EQ(Harness::send(*request, sink), net::kErrorCannotConnect);
  Harness::close(*request, sink);
}

}  // namespace
}  // namespace zebnet::net_test
