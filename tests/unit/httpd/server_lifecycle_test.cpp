// Client misbehaviour and shutdown: the server must survive the first and finish
// the second promptly whatever its connections are doing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "httpd/test_server.h"
#include "raw_client.h"

namespace zebnet::httpd {
namespace {

using testing::RawClient;
using testing::RawResponse;
using testing::requestFor;
using Clock = std::chrono::steady_clock;

// Far longer than a prompt shutdown, far shorter than any fault below would last.
constexpr auto kPrompt = std::chrono::seconds(3);

struct BadRequestCase {
  const char* name;
  std::string bytes;
  int status;
};

TEST(ServerRobustness, MalformedRequestsGetAnErrorAndAClose) {
  TestServer server;
  server.addFile("/f.bin", 1000);
  const BadRequestCase cases[] = {
      {"garbage", "\x16\x03\x01 not http at all\r\n\r\n", 400},
      {"bad header", "GET /f.bin HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"bad version", "GET /f.bin HTTP/9.9\r\n\r\n", 400},
      {"huge head", "GET /f.bin HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n", 431},
  };
  for (const BadRequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    (void)client.send(c.bytes);  // the server may close before all of a huge head is in
    const RawResponse response = client.readResponse();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_TRUE(client.peerClosed());
  }
  EXPECT_TRUE(server.log().empty());
  RawClient client(server.port());
  ASSERT_TRUE(client.send(requestFor("/f.bin")));
  EXPECT_EQ(client.readResponse().status, 200);
}

TEST(ServerRobustness, ClientLeavingMidBodyDoesNotHurtTheServer) {
  TestServer server;
  server.addFile("/big.bin", 256ull << 20);
  for (int i = 0; i < 3; ++i) {
    RawClient client(server.port());
    ASSERT_TRUE(client.send(requestFor("/big.bin")));
    ASSERT_EQ(client.readHead().status, 200);
    EXPECT_EQ(client.readBytes(100000).size(), 100000u);
  }  // each client closes with most of the body unsent
  RawClient client(server.port());
  ASSERT_TRUE(client.send(requestFor("/big.bin", "Range: bytes=5-9\r\n")));
  EXPECT_EQ(client.readResponse().body, contentOf(1, 5, 5));
}

TEST(ServerRobustness, ClientClosingBeforeTheAnswer) {
  TestServer server;
  server.addFile("/f.bin", 1000);
  server.setFaults("/f.bin", Faults{.stallMs = 100, .stallAfterBytes = -1});
  {
    RawClient client(server.port());
    ASSERT_TRUE(client.send(requestFor("/f.bin")));
  }
  {
    RawClient half(server.port());
    ASSERT_TRUE(half.send("GET /f.b"));
  }
  server.clearFaults();
  RawClient client(server.port());
  ASSERT_TRUE(client.send(requestFor("/f.bin")));
  EXPECT_EQ(client.readResponse().status, 200);
}

// Builds a server whose only client is stuck in the given way, then times its
// destruction.
Clock::duration destroyWhile(const Faults& faults, bool clientReads) {
  auto server = std::make_unique<TestServer>();
  server->addFile("/big.bin", 1ull << 30);
  server->setFaults("/big.bin", faults);
  RawClient client(server->port(), /*receiveBufferBytes=*/4096);
  EXPECT_TRUE(client.send(requestFor("/big.bin")));
  if (clientReads) {
    EXPECT_EQ(client.readHead().status, 200);
  } else {
    // Give the server time to fill the socket and block in send().
    for (int i = 0; i < 200 && server->log().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto started = Clock::now();
  server.reset();
  const auto elapsed = Clock::now() - started;
  // The client sees the end of the stream, not a hang.
  (void)client.readToEnd();
  return elapsed;
}

TEST(ServerShutdown, WhileTheClientDoesNotRead) {
  EXPECT_LT(destroyWhile(Faults{}, /*clientReads=*/false), kPrompt);
}

TEST(ServerShutdown, WhileTheServerStalls) {
  EXPECT_LT(destroyWhile(Faults{.stallMs = 60000, .stallAfterBytes = 10}, true), kPrompt);
}

TEST(ServerShutdown, WhileRateLimited) {
  EXPECT_LT(destroyWhile(Faults{.rateLimit = 100}, true), kPrompt);
}

TEST(ServerShutdown, WithIdleAndHalfSentConnections) {
  auto server = std::make_unique<TestServer>();
  server->addFile("/f.bin", 100);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->port()));
    if (i % 2 == 0) {
      ASSERT_TRUE(clients.back()->send(requestFor("/f.bin")));
      EXPECT_EQ(clients.back()->readResponse().status, 200);  // now idle on keep-alive
    } else {
      ASSERT_TRUE(clients.back()->send("GET /f.bin HTTP/1.1\r\nHo"));
    }
  }
  const auto started = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - started, kPrompt);
  for (const auto& client : clients) EXPECT_TRUE(client->peerClosed());
}

TEST(ServerShutdown, ManyShortLivedServers) {
  for (int i = 0; i < 20; ++i) {
    TestServer server;
    server.addFile("/f.bin", 10);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(requestFor("/f.bin")));
    EXPECT_EQ(client.readResponse().status, 200);
  }
}

}  // namespace
}  // namespace zebnet::httpd
