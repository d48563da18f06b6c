// The rate limit end to end: a job of twenty times the limit over several
// connections of the test server takes at least nine tenths of the time the
// limit gives it, and ends with the file exactly as served.  (How close it
// comes to the limit is measured in bench/, not here.)
#include <chrono>
#include <string>

#include "e2e_fixture.h"

namespace zebnet::e2e {
namespace {

constexpr uint64_t kLimit = 1 << 20;  // 1 MiB/s
constexpr uint64_t kSize = 20 * kLimit;
constexpr uint32_t kSeed = 23;

class RateLimit : public E2eTest {};

TEST_F(RateLimit, AJobOfTwentyTimesTheLimitTakesTheTimeItGives) {
  server_.addFile("/f.bin", kSize, kSeed);
  ZnOptions options{};
  options.size = sizeof options;
  options.rateLimit = kLimit;
  DownParamEx b = block(server_.url("/f.bin"), 4);
  b.size = DOWNPARAMEX_SIZE_96;
  b.options = &options;

  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = run(b);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(outcome.error, 0) << outcome.message;
  EXPECT_TRUE(sameAsServed(target(), kSeed, kSize));
  EXPECT_EQ(HttpGetReceivedLength(handle_), kSize);
  // 0.9 x size / limit = 18 s.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
            static_cast<long long>(kSize * 900 / kLimit));
  // Every connection kept its share: none was replaced for slowness.
  EXPECT_LE(server_.log().size(), 4u);
}

}  // namespace
}  // namespace zebnet::e2e
