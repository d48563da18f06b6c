// The peer address of a request's connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "httpd/test_server.h"
#include "net_harness.h"

namespace zebnet::net_test {
namespace {

constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

TEST(Peer, IsTheIpv4AddressAndPortOfTheServer) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
  EXPECT_EQ(request->peer().error, net::kErrorIncorrectHandleState);  // no connection yet
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  const net::PeerAddress peer = request->peer();
  ASSERT_EQ(peer.error, 0u);
  EXPECT_EQ(peer.address.sin_family, AF_INET);
  EXPECT_EQ(ntohl(peer.address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(peer.address.sin_port), server.port());
  Harness::close(*request, sink);
}

TEST(Peer, StaysKnownAfterTheServerClosedTheConnection) {
  RawServer raw(AF_INET, kOk);
  ASSERT_TRUE(raw.listening());
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(raw.port(), "/x"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  EXPECT_TRUE(Harness::readAll(*request, sink).ended);  // the transfer is over
  const net::PeerAddress peer = request->peer();
  ASSERT_EQ(peer.error, 0u);
  EXPECT_EQ(ntohs(peer.address.sin_port), raw.port());
  Harness::close(*request, sink);
}

TEST(Peer, AnIpv6PeerDoesNotFit) {
  RawServer raw(AF_INET6, kOk);
  if (!raw.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  Harness h;
  Sink sink;
  const auto request =
      h.open(Harness::target("http://[::1]:" + std::to_string(raw.port()) + "/x"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  EXPECT_EQ(request->peer().error, net::kWsaeFault);
  Harness::close(*request, sink);
}

}  // namespace
}  // namespace zebnet::net_test
