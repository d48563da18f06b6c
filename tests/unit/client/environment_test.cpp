// The default environment: the system clock and one client for the process.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zebnet::platform {
namespace {

// Eight threads race to make the first call. Each writes its own slot of a vector sized
// beforehand, so no lock is needed, and the joins put those writes before the comparison. A later
// call must still give the same client.
TEST(DefaultEnvironment, IsOneClientWhoeverAsksFirst) {
  constexpr int kThreads = 8;
  std::vector<HttpClient*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = defaultEnvironment().http; });
  }
  for (std::thread& thread : threads) thread.join();
  for (HttpClient* client : seen) EXPECT_EQ(client, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  const Environment env = defaultEnvironment();
  EXPECT_EQ(env.http, seen[0]);
  EXPECT_EQ(env.clock, &systemClock());
  uint32_t limit = 0;
  EXPECT_TRUE(env.http->QueryMaxConnsPerServer(&limit));
  EXPECT_GE(limit, 1u);
}

}  // namespace
}  // namespace zebnet::platform
