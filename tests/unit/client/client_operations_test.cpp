// The per-server connection limit, the request's socket, and the operations
// that have little to do on this platform.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "client_harness.h"
#include "httpd/test_server.h"
#include "platform/last_error.h"

namespace zebnet::client_test {
namespace {

using platform::HINTERNET;

// Restores the process-wide limit whatever the test did to it.
class ConnectionLimit : public ::testing::Test {
 protected:
  // The limit belongs to the process, so it is read before the test body can change it. A fatal
  // failure here keeps the body from running, since there would be no value to put back.
  void SetUp() override { ASSERT_TRUE(client.QueryMaxConnsPerServer(&saved)); }
  void TearDown() override { EXPECT_TRUE(client.SetMaxConnsPerServer(saved)); }

  platform::curl::CurlClient client;
  uint32_t saved = 0;
};

TEST_F(ConnectionLimit, StartsAtTwoAndIsOneValueForTheProcess) {
  // This holds only while nothing run earlier in the same process has left another value behind,
  // which is why TearDown puts the saved one back.
  EXPECT_EQ(saved, 2u);
  ASSERT_TRUE(client.SetMaxConnsPerServer(7));
  // A second client object reads what the first one set, so the value cannot be held in the client
  // object.
  platform::curl::CurlClient another;
  uint32_t value = 0;
  ASSERT_TRUE(another.QueryMaxConnsPerServer(&value));
  EXPECT_EQ(value, 7u);
  // The same value through the option calls on a null handle.
  ASSERT_TRUE(another.InternetSetOptionA(nullptr, platform::kOptionMaxConnsPerServer, 5));
  // The length works both ways: it goes in as the room in value and comes back as the bytes
  // written, checked below as 4.
  uint32_t length = sizeof value;
  ASSERT_TRUE(
      client.InternetQueryOptionA(nullptr, platform::kOptionMaxConnsPerServer, &value, &length));
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(length, 4u);
  // Zero has to be refused; it is not a way to ask for no limit.
  EXPECT_FALSE(client.SetMaxConnsPerServer(0));
}

TEST_F(ConnectionLimit, ASessionKeepsTheLimitItWasOpenedWith) {
  // Two requests at once to one server on a session opened with a limit of
  // 1 share one connection, one after the other; with 2 they get one each.
  struct Case {
    uint32_t limit;
    bool sameConnection;
  };
  constexpr Case kCases[] = {{1, true}, {2, false}};
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  // The 300 ms pause before the body keeps the first connection busy while the second request
  // starts. Without it the first transfer could be over by then, and the case with limit 2 might
  // reuse its connection and fail.
  server.setFaults("/f.bin", httpd::Faults{.stallMs = 300, .stallAfterBytes = 0});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limit);
    // Without this the second case would still see the two records of the first, and the check for
    // exactly two would fail.
    server.clearLog();
    // This must come before the Harness, because a session takes the limit at the moment it is
    // opened.
    ASSERT_TRUE(client.SetMaxConnsPerServer(c.limit));
    Harness h;
    ASSERT_TRUE(h.client.SetMaxConnsPerServer(10));  // later changes do not reach it
    const HINTERNET connect = h.connect(server.port());
    Probe first;
    Probe second;
    const HINTERNET a = h.open(connect, "/f.bin", first);
    const HINTERNET b = h.open(connect, "/f.bin", second);
    // Both sends go out before either is waited for, so the requests compete for connections.
    // False is the normal result here: the outcome arrives later through the callback.
    EXPECT_FALSE(h.client.HttpSendRequestA(a, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(h.client.HttpSendRequestA(b, nullptr, 0, nullptr, 0));
    ASSERT_TRUE(first.waitCompletion().has_value());
    // With a single connection one answer has to wait until the other body has left it. Nothing
    // has been read yet at this point, so the client must take in those 1000 bytes by itself.
    ASSERT_TRUE(second.waitCompletion().has_value());
    EXPECT_EQ(h.readAll(a, first).bytes.size(), 1000u);
    EXPECT_EQ(h.readAll(b, second).bytes.size(), 1000u);
    h.close(a, first);
    h.close(b, second);
    const auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].connectionId == log[1].connectionId, c.sameConnection);
  }
}

// The socket of the request's connection, and whether getpeername on it
// names the server.
int socketOf(Harness& h, HINTERNET request, uint16_t serverPort) {
  platform::InternetDiagnosticSocketInfo info{};
  uint32_t length = sizeof info;
  // The checks in this helper are EXPECT, since the fatal ASSERT forms need a function returning
  // void.
  EXPECT_TRUE(h.client.InternetQueryOptionA(request, platform::kOptionDiagnosticSocketInfo, &info,
                                            &length));
  EXPECT_EQ(info.DestPort, serverPort);
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  const int socket = static_cast<int>(info.Socket);
  EXPECT_EQ(getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength), 0);
  // The address from getpeername is in network byte order and needs converting, while DestPort
  // above compares with the server's port as it stands.
  EXPECT_EQ(ntohs(peer.sin_port), serverPort);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
  return socket;
}

TEST(RequestSocket, IsTheConnectionToTheServerNewOrReused) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  const HINTERNET connect = h.connect(server.port());
  int sockets[2] = {-1, -1};
  for (int& socket : sockets) {
    Probe probe;
    const HINTERNET request = h.open(connect, "/f.bin", probe);
    ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
    socket = socketOf(h, request, server.port());
    // The body is read to its end before the close, so that the connection is free to carry the
    // next request.
    EXPECT_TRUE(h.readAll(request, probe).ended);
    h.close(request, probe);
  }
  // The second request went over the first one's connection.
  const auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].connectionId, log[1].connectionId);
  // Equal descriptors alone would prove little, because the system hands out a closed number
  // again; the connection ids in the server's log settle it.
  EXPECT_EQ(sockets[0], sockets[1]);
}

TEST(RequestSocket, NeedsRoomForTheRecord) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  Probe probe;
  const HINTERNET request = h.open(h.connect(server.port()), "/f.bin", probe);
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  platform::InternetDiagnosticSocketInfo info{};
  // Too small for the record, so the call fails and replaces the 8 with the size it needs.
  uint32_t small = 8;
  EXPECT_FALSE(
      h.client.InternetQueryOptionA(request, platform::kOptionDiagnosticSocketInfo, &info, &small));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInsufficientBuffer);
  EXPECT_EQ(small, sizeof info);
  h.close(request, probe);
}

TEST(Session, TimeoutsReadBackAndUnknownOptionsFail) {
  Harness h;
  ASSERT_TRUE(h.client.InternetSetOptionA(h.session, platform::kOptionReceiveTimeout, 1234));
  uint32_t value = 0;
  uint32_t length = sizeof value;
  ASSERT_TRUE(
      h.client.InternetQueryOptionA(h.session, platform::kOptionReceiveTimeout, &value, &length));
  EXPECT_EQ(value, 1234u);
  EXPECT_FALSE(h.client.InternetSetOptionA(h.session, 99, 1));
  EXPECT_FALSE(h.client.InternetSetStatusCallback(nullptr, probeCallback));
  // The last error belongs to the callback call just above, not to the refused option before it,
  // so it is read before anything else can change it.
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

TEST(Session, WhatThisPlatformAnswersAtOnce) {
  Harness h;
  httpd::TestServer server;
  Probe probe;
  // The request is opened but not sent, so none of the answers below depends on a response.
  const HINTERNET request = h.open(h.connect(server.port()), "/", probe);
  EXPECT_EQ(h.client.InternetAttemptConnect(0), 0u);
  // A live request gets the cancelled answer. The same call after the close gets invalid handle
  // instead, so the handle is checked before that answer is given.
  EXPECT_EQ(h.client.InternetErrorDlg(nullptr, request, platform::kErrorIncorrectPassword,
                                      platform::kDlgFlags, nullptr),
            platform::kErrorCancelled);
  EXPECT_TRUE(h.client.PostThreadMessageA(1, platform::kWmQuit));
  h.close(request, probe);
  EXPECT_EQ(h.client.InternetErrorDlg(nullptr, request, platform::kErrorIncorrectPassword,
                                      platform::kDlgFlags, nullptr),
            platform::kErrorInvalidHandle);
}

}  // namespace
}  // namespace zebnet::client_test
