// One session's requests spread over several I/O threads: bodies stay whole
// and each request's callbacks come from one thread, every close still
// reports before it returns, the per-host connection limit holds for the
// session as a whole, and status callbacks on two threads closing each
// other's requests do not wait for each other for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_harness.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "platform/last_error.h"

namespace zebnet::client_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Sets the process-wide per-server limit for the sessions opened while it
// lives (a session takes the value at open) and restores it after.
class ConnectionLimit {
 public:
  explicit ConnectionLimit(uint32_t limit) {
    EXPECT_TRUE(client_.QueryMaxConnsPerServer(&saved_));
    EXPECT_TRUE(client_.SetMaxConnsPerServer(limit));
  }
  ~ConnectionLimit() { static_cast<void>(client_.SetMaxConnsPerServer(saved_)); }
  ConnectionLimit(const ConnectionLimit&) = delete;
  ConnectionLimit& operator=(const ConnectionLimit&) = delete;

 private:
  platform::curl::CurlClient client_;
  uint32_t saved_ = 2;
};

// Waits until pred holds or kWaitMs have passed; the last value of pred.
template <typename Pred>
bool waitFor(Pred pred) {
  const auto deadline = steady_clock::now() + milliseconds(kWaitMs);
  while (!pred()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

std::set<std::thread::id> threadsOf(Probe& probe) {
  std::lock_guard<std::mutex> guard(probe.mutex);
  return {probe.callbackThreads.begin(), probe.callbackThreads.end()};
}

TEST(IoThreads, ConcurrentRequestsSpreadOverThreadsKeepTheirBodiesAndCloseOrder) {
  constexpr int kRequests = 6;
  constexpr uint64_t kSize = 2 << 20;
  // Shares of 2, 2, 2, 2 over four threads; plain http fills a thread's
  // share before it takes another thread, so six requests run on three.
  const ConnectionLimit limit(8);
  httpd::TestServer server;
  for (int i = 0; i < kRequests; ++i) {
    server.addFile("/f" + std::to_string(i) + ".bin", kSize, 100 + static_cast<uint32_t>(i));
  }
  Harness h;
  const auto connect = h.connect(server.port());
  std::vector<std::unique_ptr<Probe>> probes;
  std::vector<platform::HINTERNET> requests;
  for (int i = 0; i < kRequests; ++i) {
    probes.push_back(std::make_unique<Probe>());
    requests.push_back(h.open(connect, "/f" + std::to_string(i) + ".bin", *probes.back()));
    ASSERT_NE(requests.back(), nullptr);
  }
  // Every request is in flight before any body is read.
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_FALSE(h.client.HttpSendRequestA(requests[i], nullptr, 0, nullptr, 0));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorIoPending);
  }
  for (int i = 0; i < kRequests; ++i) {
    const auto sent = probes[i]->waitCompletion();
    ASSERT_TRUE(sent.has_value()) << "request " << i;
    EXPECT_EQ(sent->dwResult, 1u) << "request " << i;
  }
  // The readers run at once, one host thread each, while the transfers of
  // the others go on.
  std::vector<Body> bodies(kRequests);
  std::vector<std::thread> readers;
  for (int i = 0; i < kRequests; ++i) {
    readers.emplace_back([&, i] { bodies[i] = h.readAll(requests[i], *probes[i]); });
  }
  for (auto& reader : readers) reader.join();

  std::set<std::thread::id> all;
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_TRUE(bodies[i].ended) << "request " << i << " error " << bodies[i].error;
    EXPECT_TRUE(bodies[i].bytes == httpd::contentOf(100 + static_cast<uint32_t>(i), 0, kSize))
        << "request " << i << ": " << bodies[i].bytes.size() << " bytes";
    const auto threads = threadsOf(*probes[i]);
    EXPECT_EQ(threads.size(), 1u) << "request " << i << " was called back from several threads";
    all.insert(threads.begin(), threads.end());
  }
  EXPECT_EQ(all.size(), 3u);

  // Closed from several host threads at once: each notice before its close
  // returns, nothing after it.
  std::vector<std::thread> closers;
  for (int i = 0; i < kRequests; ++i) {
    closers.emplace_back([&, i] { h.close(requests[i], *probes[i]); });
  }
  for (auto& closer : closers) closer.join();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(probes[i]->afterClosing.load(), 0) << "request " << i;
  }
}

TEST(IoThreads, ASingleRequestAtATimeKeepsOneThread) {
  const ConnectionLimit limit(8);
  httpd::TestServer server;
  server.addFile("/f.bin", 100000, 3);
  Harness h;
  const auto connect = h.connect(server.port());
  std::set<std::thread::id> all;
  for (int round = 0; round < 3; ++round) {
    Probe probe;
    const auto request = h.open(connect, "/f.bin", probe);
    ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
    EXPECT_TRUE(h.readAll(request, probe).ended);
    h.close(request, probe);
    const auto threads = threadsOf(probe);
    all.insert(threads.begin(), threads.end());
  }
  EXPECT_EQ(all.size(), 1u);
}

TEST(IoThreads, TheConnectionLimitHoldsForTheSessionAcrossThreads) {
  // A limit of 3 gives three threads a share of one each; six requests whose
  // bodies stall keep every connection they get busy.
  const ConnectionLimit limit(3);
  httpd::TestServer server;
  server.setFaults("/stall.bin", httpd::Faults{.stallMs = 10000, .stallAfterBytes = 20000});
  server.addFile("/stall.bin", 1 << 20, 4);
  Harness h;
  const auto connect = h.connect(server.port());
  constexpr int kRequests = 6;
  std::vector<std::unique_ptr<Probe>> probes;
  std::vector<platform::HINTERNET> requests;
  for (int i = 0; i < kRequests; ++i) {
    probes.push_back(std::make_unique<Probe>());
    requests.push_back(h.open(connect, "/stall.bin", *probes.back()));
    EXPECT_FALSE(h.client.HttpSendRequestA(requests.back(), nullptr, 0, nullptr, 0));
  }
  const auto answered = [&] {
    return std::count_if(probes.begin(), probes.end(),
                         [](const auto& p) { return p->completions.load() > 0; });
  };
  ASSERT_TRUE(waitFor([&] { return answered() >= 3; }));
  // Time for a request beyond the limit to reach the server, if one could.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(answered(), 3);
  const auto firstLog = server.log();
  EXPECT_EQ(firstLog.size(), 3u);
  std::set<uint64_t> connections;
  for (const auto& record : firstLog) connections.insert(record.connectionId);
  EXPECT_EQ(connections.size(), 3u);

  // Closing the answered ones frees their connections for the others.
  std::vector<bool> closed(kRequests, false);
  for (int i = 0; i < kRequests; ++i) {
    if (probes[i]->completions.load() == 0) continue;
    h.close(requests[i], *probes[i]);
    closed[i] = true;
  }
  ASSERT_TRUE(waitFor([&] { return answered() == kRequests; }));
  EXPECT_EQ(server.log().size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    if (!closed[i]) h.close(requests[i], *probes[i]);
  }
}

// Two requests whose completion callbacks each close the other's request,
// once both callbacks are running.
struct CrossClose {
  platform::curl::CurlClient* client = nullptr;
  std::atomic<int> arrived{0};
  struct Side {
    CrossClose* shared = nullptr;
    platform::HINTERNET self = nullptr;
    platform::HINTERNET other = nullptr;
    Side* otherSide = nullptr;
    std::atomic<int> closings{0};
    std::atomic<bool> closeReturned{false};
    std::atomic<bool> otherClosedBeforeReturn{false};
    std::atomic<bool> done{false};
    std::thread::id thread;  // of the completion
  } sides[2];
};

void crossCloseCallback(platform::HINTERNET /*handle*/, uintptr_t context, uint32_t status,
                        void* /*info*/, uint32_t /*infoLength*/) {
  auto* side = reinterpret_cast<CrossClose::Side*>(context);
  if (status == platform::kStatusHandleClosing) {
    ++side->closings;
    return;
  }
  if (status != platform::kStatusRequestComplete || side->done.load()) return;
  CrossClose& shared = *side->shared;
  side->thread = std::this_thread::get_id();
  ++shared.arrived;
  const auto deadline = steady_clock::now() + milliseconds(kWaitMs);
  while (shared.arrived.load() < 2 && steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (shared.client->InternetCloseHandle(side->other)) {
    side->otherClosedBeforeReturn = side->otherSide->closings.load() == 1;
  }
  side->closeReturned = true;
  side->done = true;
}

TEST(IoThreads, CallbacksOnTwoThreadsClosingEachOthersRequestsBothReturn) {
  const ConnectionLimit limit(2);  // a share of one each: the two requests get a thread each
  httpd::TestServer server;
  server.addFile("/f.bin", 100000, 5);
  Harness h;
  ASSERT_TRUE(h.client.InternetSetStatusCallback(h.session, crossCloseCallback));
  const auto connect = h.connect(server.port());
  CrossClose cross;
  cross.client = &h.client;
  for (int i = 0; i < 2; ++i) {
    cross.sides[i].shared = &cross;
    cross.sides[i].otherSide = &cross.sides[1 - i];
  }
  static const char* const kAccept[] = {"*/*", nullptr};
  for (auto& side : cross.sides) {
    side.self =
        h.client.HttpOpenRequestA(connect, "GET", "/f.bin", "HTTP/1.1", nullptr, kAccept,
                                  platform::kRequestFlags, reinterpret_cast<uintptr_t>(&side));
    ASSERT_NE(side.self, nullptr);
  }
  cross.sides[0].other = cross.sides[1].self;
  cross.sides[1].other = cross.sides[0].self;
  for (auto& side : cross.sides) {
    EXPECT_FALSE(h.client.HttpSendRequestA(side.self, nullptr, 0, nullptr, 0));
  }
  ASSERT_TRUE(waitFor([&] { return cross.sides[0].done.load() && cross.sides[1].done.load(); }));
  EXPECT_NE(cross.sides[0].thread, cross.sides[1].thread);
  for (const auto& side : cross.sides) {
    EXPECT_TRUE(side.otherClosedBeforeReturn.load());
    EXPECT_EQ(side.closings.load(), 1);
  }
}

}  // namespace
}  // namespace zebnet::client_test
