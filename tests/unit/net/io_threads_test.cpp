// One session's requests spread over several I/O threads: bodies stay whole,
// each request's completions come from one thread, the per-host connection
// limit holds for the session as a whole, and sinks on two threads closing
// each other's requests do not wait for each other for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "httpd/content.h"
#include "httpd/test_server.h"
#include "net_harness.h"

namespace zebnet::net_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

template <typename Pred>
bool waitFor(Pred pred) {
  const auto deadline = steady_clock::now() + milliseconds(kWaitMs);
  while (!pred()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

std::set<std::thread::id> threadsOf(Sink& sink) {
  std::lock_guard<std::mutex> guard(sink.mutex);
  return {sink.threads.begin(), sink.threads.end()};
}

TEST(ConnectionLimit, StartsAtTwoIsOneValueForTheProcessAndRefusesZero) {
  net::curl::CurlClient one;
  net::curl::CurlClient another;
  const uint32_t saved = one.maxConnsPerServer();
  EXPECT_EQ(saved, 2u);
  EXPECT_EQ(one.setMaxConnsPerServer(7), 0u);
  EXPECT_EQ(another.maxConnsPerServer(), 7u);
  EXPECT_EQ(one.setMaxConnsPerServer(0), net::kErrorInvalidParameter);
  EXPECT_EQ(another.maxConnsPerServer(), 7u);
  EXPECT_EQ(one.setMaxConnsPerServer(saved), 0u);
}

TEST(IoThreads, ConcurrentRequestsSpreadOverThreadsKeepTheirBodies) {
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
  std::vector<std::unique_ptr<Sink>> sinks;
  std::vector<std::unique_ptr<net::Request>> requests;
  for (int i = 0; i < kRequests; ++i) {
    sinks.push_back(std::make_unique<Sink>());
    requests.push_back(
        h.open(Harness::local(server.port(), "/f" + std::to_string(i) + ".bin"), *sinks.back()));
  }
  for (auto& request : requests) EXPECT_EQ(request->send(), 0u);
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(sinks[i]->wait(), 0u) << "request " << i;
  std::vector<Body> bodies(kRequests);
  std::vector<std::thread> readers;
  for (int i = 0; i < kRequests; ++i) {
    readers.emplace_back([&, i] { bodies[i] = Harness::readAll(*requests[i], *sinks[i]); });
  }
  for (auto& reader : readers) reader.join();
  std::set<std::thread::id> all;
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_TRUE(bodies[i].ended) << "request " << i << " error " << bodies[i].error;
    EXPECT_TRUE(bodies[i].bytes == httpd::contentOf(100 + static_cast<uint32_t>(i), 0, kSize))
        << "request " << i;
    const auto threads = threadsOf(*sinks[i]);
    EXPECT_EQ(threads.size(), 1u) << "request " << i << " completed on several threads";
    all.insert(threads.begin(), threads.end());
  }
  EXPECT_EQ(all.size(), 3u);
  std::vector<std::thread> closers;
  for (int i = 0; i < kRequests; ++i) {
    closers.emplace_back([&, i] { Harness::close(*requests[i], *sinks[i]); });
  }
  for (auto& closer : closers) closer.join();
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(sinks[i]->afterClose.load(), 0) << i;
}

TEST(IoThreads, TheConnectionLimitHoldsForTheSessionAcrossThreads) {
  // A limit of 3 gives three threads a share of one each; six requests whose
  // bodies stall keep every connection they get busy.
  const ConnectionLimit limit(3);
  httpd::TestServer server;
  server.setFaults("/stall.bin", httpd::Faults{.stallMs = 10000, .stallAfterBytes = 20000});
  server.addFile("/stall.bin", 1 << 20, 4);
  Harness h;
  const auto limitLater = ConnectionLimit(10);  // a session keeps the limit it was opened with
  constexpr int kRequests = 6;
  std::vector<std::unique_ptr<Sink>> sinks;
  std::vector<std::unique_ptr<net::Request>> requests;
  for (int i = 0; i < kRequests; ++i) {
    sinks.push_back(std::make_unique<Sink>());
    requests.push_back(h.open(Harness::local(server.port(), "/stall.bin"), *sinks.back()));
    EXPECT_EQ(requests.back()->send(), 0u);
  }
  const auto answered = [&] {
    return std::count_if(sinks.begin(), sinks.end(),
                         [](const auto& s) { return s->completions.load() > 0; });
  };
  ASSERT_TRUE(waitFor([&] { return answered() >= 3; }));
  std::this_thread::sleep_for(milliseconds(300));  // time for a fourth, if one could go
  EXPECT_EQ(answered(), 3);
  const auto firstLog = server.log();
  EXPECT_EQ(firstLog.size(), 3u);
  std::set<uint64_t> connections;
  for (const auto& record : firstLog) connections.insert(record.connectionId);
  EXPECT_EQ(connections.size(), 3u);
  std::vector<bool> closed(kRequests, false);
  for (int i = 0; i < kRequests; ++i) {
    if (sinks[i]->completions.load() == 0) continue;
    Harness::close(*requests[i], *sinks[i]);
    closed[i] = true;
  }
  ASSERT_TRUE(waitFor([&] { return answered() == kRequests; }));
  EXPECT_EQ(server.log().size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    if (!closed[i]) Harness::close(*requests[i], *sinks[i]);
  }
}

// Two requests whose sinks each close the other's request, once both
// completions are running.
struct CrossClose {
  std::atomic<int> arrived{0};
  struct Side final : net::EventSink {
    CrossClose* shared = nullptr;
    Side* other = nullptr;
    std::unique_ptr<net::Request> request;
    std::atomic<bool> done{false};
    std::thread::id thread;
    void completed(uint32_t /*error*/) override {
      if (done.load()) return;
      thread = std::this_thread::get_id();
      ++shared->arrived;
      const auto deadline = steady_clock::now() + milliseconds(kWaitMs);
      while (shared->arrived.load() < 2 && steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      other->request->close();
      done = true;
    }
  } sides[2];
};

TEST(IoThreads, SinksOnTwoThreadsClosingEachOthersRequestsBothReturn) {
  const ConnectionLimit limit(2);  // a share of one each: the two requests get a thread each
  httpd::TestServer server;
  server.addFile("/f.bin", 100000, 5);
  Harness h;
  CrossClose cross;
  for (int i = 0; i < 2; ++i) {
    cross.sides[i].shared = &cross;
    cross.sides[i].other = &cross.sides[1 - i];
    cross.sides[i].request = h.open(Harness::local(server.port(), "/f.bin"), cross.sides[i]);
  }
  for (auto& side : cross.sides) EXPECT_EQ(side.request->send(), 0u);
  ASSERT_TRUE(waitFor([&] { return cross.sides[0].done.load() && cross.sides[1].done.load(); }));
  EXPECT_NE(cross.sides[0].thread, cross.sides[1].thread);
}

}  // namespace
}  // namespace zebnet::net_test
