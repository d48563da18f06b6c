// The receive time-out: no byte for that long while a send or a read waits.
#include <gtest/gtest.h>

#include "client_harness.h"
#include "httpd/test_server.h"
#include "platform/last_error.h"

namespace zebnet::client_test {
namespace {

constexpr uint32_t kReceiveTimeoutMs = 300;
// It is also shorter than kWaitMs (20000), so if the time-out did not work, the stall would end
// first and the test would fail on a wrong result instead of on a missing completion.
constexpr uint32_t kStallMs = 10000;  // far longer than the time-out

TEST(ReceiveTimeout, AStallBeforeTheHeadFailsTheSend) {
  httpd::TestServer server;
  server.addFile("/f.bin", 100000, 1);
  // With -1 the stall comes before the response head, so the send itself is what waits. A count of
  // 0 or more, as in the next test, is a position in the body.
  server.setFaults("/f.bin", httpd::Faults{.stallMs = kStallMs, .stallAfterBytes = -1});
  Harness h;
  // Set on the session before the connection and request handles are opened from it; the request
  // itself is given no time-out.
  ASSERT_TRUE(
      h.client.InternetSetOptionA(h.session, platform::kOptionReceiveTimeout, kReceiveTimeoutMs));
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/f.bin", probe);
  const auto sent = h.send(request, probe);
  ASSERT_TRUE(sent.has_value());
  // The time-out arrives as an ordinary completion with result 0 and an error code. An empty
  // optional would mean that no completion came at all.
  EXPECT_EQ(sent->dwResult, 0u);
  EXPECT_EQ(sent->dwError, platform::kErrorTimeout);
  h.close(request, probe);
}

TEST(ReceiveTimeout, AStallInTheBodyFailsThePendingRead) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1 << 20, 1);
  server.setFaults("/f.bin", httpd::Faults{.stallMs = kStallMs, .stallAfterBytes = 50000});
  Harness h;
  ASSERT_TRUE(
      h.client.InternetSetOptionA(h.session, platform::kOptionReceiveTimeout, kReceiveTimeoutMs));
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/f.bin", probe);
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  const Body body = h.readAll(request, probe);
  EXPECT_FALSE(body.ended);
  EXPECT_EQ(body.error, platform::kErrorTimeout);
  // Everything received before the stall is still handed out ahead of the error. 50000 is not a
  // multiple of the 8192-byte read size, so this also covers a partly filled last read.
  EXPECT_EQ(body.bytes.size(), 50000u);
  // Later reads keep failing with the transfer's error.
  char buffer[16];
  platform::InternetBuffersA buffers;
  buffers.lpvBuffer = buffer;
  buffers.dwBufferLength = sizeof buffer;
  // The error is returned directly by the call, not as a pending read, so there is no completion
  // to wait for.
  EXPECT_FALSE(h.client.InternetReadFileExA(request, &buffers, platform::kIrfNoWait, 0));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorTimeout);
  h.close(request, probe);
}

// The body is spread over several time-out periods, so a limit on the whole transfer would fail
// here. Only a limit that starts again whenever bytes arrive lets it finish.
TEST(ReceiveTimeout, ASlowButSteadyBodyIsNoTimeout) {
  // Bytes keep coming (a few hundred per time-out period): never a time-out.
  httpd::TestServer server;
  server.addFile("/f.bin", 6000, 1);
  server.setFaults("/f.bin", httpd::Faults{.rateLimit = 6000});
  Harness h;
  ASSERT_TRUE(
      h.client.InternetSetOptionA(h.session, platform::kOptionReceiveTimeout, kReceiveTimeoutMs));
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/f.bin", probe);
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  const Body body = h.readAll(request, probe);
  EXPECT_TRUE(body.ended);
  EXPECT_EQ(body.bytes.size(), 6000u);
  h.close(request, probe);
}

TEST(ConnectTimeout, APortWithoutListenerCannotConnect) {
  uint16_t port = 0;
  {
    // The inner scope destroys the server before the client starts, which leaves a valid port
    // number with no listener behind it.
    httpd::TestServer server;  // a port that was free a moment ago, and is closed now
    port = server.port();
  }
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(port), "/", probe);
  // Opening the handles succeeds even though nobody listens; the failed connection is reported by
  // the completion of the send.
  const auto sent = h.send(request, probe);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->dwResult, 0u);
  EXPECT_EQ(sent->dwError, platform::kErrorCannotConnect);
  h.close(request, probe);
}

}  // namespace
}  // namespace zebnet::client_test
