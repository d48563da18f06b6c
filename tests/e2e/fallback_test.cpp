// Servers that turn out unable to serve ranges or a length: the job falls back
// to one unranged stream and still ends byte-exact; short bodies are fetched
// again.
#include "e2e_fixture.h"

namespace zebnet::e2e {
namespace {

constexpr uint64_t kSize = 1 << 20;

TEST_F(E2eTest, RangesIgnoredOnTheSecondConnectionLeaveSlotZeroAsTheSingleStream) {
  // Slow enough that slot 0 is still receiving when the second answer comes.
  server_.setDefaultRateLimit(2 << 20);
  server_.addFile("/f.bin", kSize, 11);
  server_.setFaults("/f.bin", httpd::Faults{.ignoreRange = true});
  const Outcome o = run(block(server_.url("/f.bin"), 5));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 11, kSize));
  // The whole-file answer to a ranged request fails the length check.
  EXPECT_GE(watcher_.count(7), 1);
  const auto log = server_.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_FALSE(log[0].hasRange);
  EXPECT_TRUE(log[1].hasRange);
  // Slot 0 kept its stream: no second request from byte 0.
  int fromZero = 0;
  for (const auto& r : log) fromZero += !r.hasRange;
  EXPECT_EQ(fromZero, 1);
}

TEST_F(E2eTest, FirstAnswerWithoutLengthRestartsAsASingleStream) {
  server_.addFile("/f.bin", kSize, 12);
  server_.setFaults("/f.bin", httpd::Faults{.omitContentLength = true});
  const Outcome o = run(block(server_.url("/f.bin"), 5));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 12, kSize));
  EXPECT_EQ(watcher_.count(6), 1);
  // Started over from byte 0, and the unknown length was then accepted.
  const auto log = server_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].hasRange);
  EXPECT_FALSE(log[1].hasRange);
}

TEST_F(E2eTest, AShortFirstBodyIsContinuedFromWhereItEnded) {
  server_.setDefaultRateLimit(4 << 20);
  server_.addFile("/f.bin", kSize, 13);
  // The first answer ends after 70000 bytes of its body.
  server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.dropAfterBytes = 70000});
  const Outcome o = run(block(server_.url("/f.bin"), 3));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 13, kSize));
  bool continued = false;
  for (const auto& r : server_.log()) continued |= r.hasRange && r.rangeStart == 70000;
  EXPECT_TRUE(continued) << "no request from the end of the short body";
}

}  // namespace
}  // namespace zebnet::e2e
