// The default environment: the system clock and one client for the process.
#include "engine/environment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zebnet::engine {
namespace {

// Races eight threads for the default environment and checks that they all get one non-null
// client, which a later call returns again together with the system clock.
TEST(DefaultEnvironment, IsOneClientWhoeverAsksFirst) {
  constexpr int kThreads = 8;
  std::vector<net::HttpClient*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own element and the vector keeps its size, so no lock is needed;
    // joining comes before the reads.
    threads.emplace_back([&seen, i] { seen[i] = defaultEnvironment().http; });
  }
  for (std::thread& thread : threads) thread.join();
  for (net::HttpClient* client : seen) EXPECT_EQ(client, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  const Environment env = defaultEnvironment();
  EXPECT_EQ(env.http, seen[0]);
  EXPECT_EQ(env.clock, &platform::systemClock());
  EXPECT_GE(env.http->maxConnsPerServer(), 1u);
}

}  // namespace
}  // namespace zebnet::engine
