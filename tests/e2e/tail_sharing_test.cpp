// Three mirrors of different speed: with tail sharing the fast mirror takes
// over the ends of the slower segments, asking for segment ends; without it
// the requests are exactly the plan's, all to the end of the file.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "e2e_fixture.h"

namespace zebnet::e2e {
namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kSize = 16 * kMiB;
constexpr uint32_t kSeed = 21;

class TailSharingE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    const uint64_t rates[3] = {16 * kMiB, 4 * kMiB, kMiB};
    httpd::TestServer* servers[3] = {&server_, &mid_, &slow_};
    for (int i = 0; i < 3; ++i) {
      servers[i]->addFile("/f.bin", kSize, kSeed);
      servers[i]->setDefaultRateLimit(rates[i]);
    }
    urls_ = server_.url("/f.bin") + ";" + mid_.url("/f.bin") + ";" + slow_.url("/f.bin");
  }

  Outcome download(bool tailSharing) {
    DownParamEx b = block(urls_, 4);
    b.size = DOWNPARAMEX_SIZE_88;
    b.flags = tailSharing ? ZN_FLAG_TAIL_SHARING : 0;
    return run(b);
  }

  // Range starts asked of one mirror, in arrival order (0 without Range).
  static std::vector<uint64_t> starts(const httpd::TestServer& s) {
    std::vector<uint64_t> out;
    for (const auto& r : s.log()) out.push_back(r.hasRange ? r.rangeStart : 0);
    return out;
  }

  httpd::TestServer mid_, slow_;
  std::string urls_;
};

TEST_F(TailSharingE2e, FastMirrorTakesOverTheEndsOfTheSlowerSegments) {
  const Outcome o = download(true);
  ASSERT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), kSeed, kSize));
  EXPECT_EQ(HttpGetReceivedLength(handle_), kSize);
  // The plan alone gives the fast mirror two of the four segments.
  EXPECT_GT(server_.bodyBytesSent(), kSize * 6 / 10)
      << "mid " << mid_.bodyBytesSent() << " slow " << slow_.bodyBytesSent();
  EXPECT_GT(server_.log().size(), 2u);
  // A request asks for the end of the file, or up to a segment's end (a
  // whole number of units, before the end of the file).
  for (const auto* s : {&server_, &mid_, &slow_}) {
    for (const auto& r : s->log()) {
      if (r.rangeEnd < 0) continue;
      const auto end = static_cast<uint64_t>(r.rangeEnd) + 1;
      EXPECT_GT(end, r.rangeStart);
      EXPECT_LT(end, kSize);
      EXPECT_EQ(end % 8192, 0u);
    }
  }
}

// With an expected MD5 the plan grows, freed connections help the segment
// at the front and the loop passes every 4 MiB: the verdict is still the
// file's, right and wrong.
TEST_F(TailSharingE2e, DigestTakenWhileTheFrontIsHelpedIsTheFilesDigest) {
  const auto digest = httpd::md5Of(kSeed, kSize);
  DownParamEx b = block(urls_, 10);
  b.size = DOWNPARAMEX_SIZE_88;
  b.flags = ZN_FLAG_TAIL_SHARING;
  b.verifyMd5 = 1;
  std::memcpy(b.expectedMd5, digest.data(), 16);
  Outcome o = run(b);
  ASSERT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), kSeed, kSize));
  EXPECT_EQ(HttpGetReceivedLength(handle_), kSize);
  uint8_t got[16] = {};
  EXPECT_EQ(HttpGetMD5(handle_, got), 1u);
  EXPECT_EQ(std::memcmp(got, digest.data(), 16), 0);

  b.expectedMd5[15] ^= 1;
  o = run(b);
  EXPECT_EQ(o.error, -15);
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(TailSharingE2e, WithoutTheFlagTheRequestsAreThePlan) {
  const Outcome o = download(false);
  ASSERT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), kSeed, kSize));
  // Four segments of 4 MiB: slots 0 and 3 on the first mirror, 1 and 2 on
  // the others, nothing asked again.
  EXPECT_EQ(starts(server_), (std::vector<uint64_t>{0, 12 * kMiB}));
  EXPECT_EQ(starts(mid_), (std::vector<uint64_t>{4 * kMiB}));
  EXPECT_EQ(starts(slow_), (std::vector<uint64_t>{8 * kMiB}));
  for (const auto* s : {&server_, &mid_, &slow_}) {
    for (const auto& r : s->log()) EXPECT_EQ(r.rangeEnd, -1);
  }
}

// One mirror, four connections; the second request stalls halfway through
// its segment for longer than the rest of the job takes.  The connections
// that come free take the rest of the stalled segment, the stalled owner
// keeping only a little of it, and the file is the one served.
TEST_F(TailSharingE2e, ALateStallHandsTheSegmentsRestToTheFreedConnections) {
  httpd::TestServer one;
  one.addFile("/f.bin", 8 * kMiB, kSeed);
  one.setDefaultRateLimit(kMiB);
  one.setFaultsForRequest("/f.bin", 2, httpd::Faults{.stallMs = 8000, .stallAfterBytes = 1048576});
  DownParamEx b = block(one.url("/f.bin"), 4);
  b.size = DOWNPARAMEX_SIZE_88;
  b.flags = ZN_FLAG_TAIL_SHARING;
  const Outcome o = run(b);
  ASSERT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), kSeed, 8 * kMiB));
  const auto log = one.log();
  ASSERT_GE(log.size(), 5u);
  const uint64_t stalledAt = log[1].rangeStart + kMiB;
  const uint64_t stalledEnd = log[1].rangeEnd < 0 ? 8 * kMiB : log[1].rangeEnd + 1;
  // A later request took over the stalled segment's rest from where the
  // owner stalled (given up, not cut: nothing is left for it to finish).
  bool takenOver = false;
  for (size_t i = 2; i < log.size(); ++i) {
    if (log[i].rangeStart == stalledAt && log[i].rangeEnd < static_cast<int64_t>(stalledEnd)) {
      takenOver = true;
    }
  }
  EXPECT_TRUE(takenOver);
}

}  // namespace
}  // namespace zebnet::e2e
