// Closing a request at any moment: the closing notice comes before the close
// returns and nothing follows it, so the caller may free what the context
// points to.  Run under ASan and TSan: a late callback touches a freed Probe.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "client_harness.h"
#include "httpd/test_server.h"
#include "platform/last_error.h"

namespace zebnet::client_test {
namespace {

// Gives the tests transfers that stop at known points: one before its response head, one part-way
// through its body, and two that run freely. A test brings a request to the wanted point, closes
// it through the harness, then reads the probe's counters and frees the probe while the session is
// still open.
class Close : public ::testing::Test {
 protected:
  void SetUp() override {
    server.addFile("/f.bin", 4 << 20, 9);
    // The -1 holds back the head as well, so a send to this path stays pending for the whole test.
    server.setFaults("/stall-head.bin", httpd::Faults{.stallMs = 10000, .stallAfterBytes = -1});
    server.addFile("/stall-head.bin", 1000, 1);
    // The head and 20000 of the 1048576 body bytes arrive, so the send completes and reads succeed
    // until those bytes are used up; the next read is then left pending.
    server.setFaults("/stall-body.bin", httpd::Faults{.stallMs = 10000, .stallAfterBytes = 20000});
    server.addFile("/stall-body.bin", 1 << 20, 1);
    server.addFile("/mid.bin", 1 << 20, 6);
    connect = h.connect(server.port());
  }

  // The server is declared before the harness and so destroyed after it: the client is gone before
  // the server it talks to.
  httpd::TestServer server;
  Harness h;
  platform::HINTERNET connect = nullptr;
};

TEST_F(Close, WhileTheSendIsPending) {
  auto probe = std::make_unique<Probe>();
  const auto request = h.open(connect, "/stall-head.bin", *probe);
  EXPECT_FALSE(h.client.HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  h.close(request, *probe);
  // Closing abandons the pending send without reporting a completion for it, not even a failed
  // one.
  EXPECT_EQ(probe->completions.load(), 0);
  EXPECT_EQ(probe->afterCloseReturned.load(), 0);
  probe.reset();  // a callback from now on would touch freed memory
}

TEST_F(Close, WhileAReadIsPending) {
  auto probe = std::make_unique<Probe>();
  const auto request = h.open(connect, "/stall-body.bin", *probe);
  ASSERT_EQ(h.send(request, *probe)->dwResult, 1u);
  // Fatal, because without a pending read the close below would not meet the state this test is
  // about.
  ASSERT_TRUE(h.readUntilPending(request, *probe));
  h.close(request, *probe);
  EXPECT_EQ(probe->afterClosing.load(), 0);
  probe.reset();
}

TEST_F(Close, FromAnotherThreadThanTheSender) {
  auto probe = std::make_unique<Probe>();
  const auto request = h.open(connect, "/stall-body.bin", *probe);
  ASSERT_EQ(h.send(request, *probe)->dwResult, 1u);
  ASSERT_TRUE(h.readUntilPending(request, *probe));
  std::thread closer([&] { h.close(request, *probe); });
  // The thread uses the probe and the request by reference, so it must be joined before the
  // counters are read and the probe is freed.
  closer.join();
  EXPECT_EQ(probe->afterClosing.load(), 0);
  probe.reset();
}

TEST_F(Close, ARequestNeverSentStillReportsItsClosing) {
  Probe probe;
  const auto request = h.open(connect, "/f.bin", probe);
  // The harness close does the checking here, as it expects the closing notice even though no
  // transfer ever started.
  h.close(request, probe);
}

TEST_F(Close, AClosedHandleIsInvalid) {
  Probe probe;
  const auto request = h.open(connect, "/f.bin", probe);
  h.close(request, probe);
  char buffer[8];
  platform::InternetBuffersA buffers;
  // The buffer is a valid one, which leaves the closed handle as the reason for the read to fail.
  buffers.lpvBuffer = buffer;
  buffers.dwBufferLength = sizeof buffer;
  EXPECT_FALSE(h.client.InternetReadFileExA(request, &buffers, platform::kIrfNoWait, 0));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
  EXPECT_FALSE(h.client.InternetCloseHandle(request));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

TEST_F(Close, AtEveryMomentOfManyTransfers) {
  // Requests closed right after the send, part-way through the body, after
  // the end, and while the transfer runs unread, with the others running on.
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<Probe>> probes;
    std::vector<platform::HINTERNET> requests;
    for (int i = 0; i < 4; ++i) {
      probes.push_back(std::make_unique<Probe>());
      requests.push_back(h.open(connect, "/mid.bin", *probes.back()));
      EXPECT_FALSE(h.client.HttpSendRequestA(requests.back(), nullptr, 0, nullptr, 0));
    }
    // The pause grows from 0 to 3900 microseconds over the 40 rounds, so the closes fall at
    // different points of the transfers.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
    // Request 0 is closed at once, 1 after about 100000 of its 1048576 bytes, 2 after its end, and
    // 3 unread after the others are done. Each probe is freed while the later requests may still
    // be running.
    for (int i = 0; i < 4; ++i) {
      if (i == 1 && probes[i]->waitCompletion()) {
        static_cast<void>(h.readAll(requests[i], *probes[i], 100000));
      }
      if (i == 2 && probes[i]->waitCompletion()) {
        EXPECT_TRUE(h.readAll(requests[i], *probes[i]).ended);
      }
      h.close(requests[i], *probes[i]);
      EXPECT_EQ(probes[i]->afterClosing.load(), 0);
      probes[i].reset();
    }
  }
}

TEST_F(Close, TheSessionClosesItsRequests) {
  auto probe = std::make_unique<Probe>();
  const auto request = h.open(connect, "/stall-body.bin", *probe);
  ASSERT_EQ(h.send(request, *probe)->dwResult, 1u);
  ASSERT_TRUE(h.readUntilPending(request, *probe));
  EXPECT_TRUE(h.client.InternetCloseHandle(h.session));
  h.session = nullptr;
  // Read without waiting: the notice must already have been given when the session's close
  // returns.
  EXPECT_EQ(probe->closings.load(), 1);
  EXPECT_EQ(probe->afterClosing.load(), 0);
  probe.reset();
  EXPECT_FALSE(h.client.InternetCloseHandle(request));
}

}  // namespace
}  // namespace zebnet::client_test
