// zebget's quick start against the local test server: a small file gets only
// the connections it needs however many are asked for, and the first
// connection, with tail sharing, asks again for its own part only.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint32_t kSeed = 29;
constexpr uint64_t kUnit = 262144;
constexpr uint64_t kSize = 2 * kUnit + 1000;  // three started units
// The plan's segment: a third of the file rounded up to 8 KiB.
constexpr uint64_t kSegment = (kSize / 3 + 8191) / 8192 * 8192;

TEST(CliQuickStart, ASmallFileGetsTheConnectionsItNeedsAndTheFirstAsksForItsPart) {
  for (const bool tailSharing : {true, false}) {
    SCOPED_TRACE(tailSharing ? "tail sharing" : "--no-tail-sharing");
    TempDir dir;
    httpd::TestServer server;
    server.addFile("/s.bin", kSize, kSeed);
    // Slow enough for every connection to be asked while the first runs.
    server.setDefaultRateLimit(kSize);
    std::vector<std::string> args = {"-q", "-n", "10", "-o", "s.bin", server.url("/s.bin")};
    if (!tailSharing) args.insert(args.begin(), "--no-tail-sharing");
    ChildOptions options;
    options.cwd = dir.path();
    const ChildResult r = runZebget(args, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(md5OfFile(dir.file("s.bin")), httpd::toHex(httpd::md5Of(kSeed, kSize)));

    const std::vector<httpd::RequestRecord> log = server.log();
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(log[0].hasRange);  // the first request asks for the whole file
    std::set<uint64_t> starts;
    for (size_t k = 1; k < log.size(); ++k) {
      ASSERT_TRUE(log[k].hasRange) << k;
      starts.insert(log[k].rangeStart);
    }
    // Three segments however many connections were asked for; with tail
    // sharing the first connection asks once more, from where its first
    // answer stopped, up to the end of its own segment.
    EXPECT_TRUE(starts.count(kSegment) == 1 && starts.count(2 * kSegment) == 1) << log.size();
    if (tailSharing) {
      ASSERT_EQ(log.size(), 4u);
      const auto again = std::find_if(log.begin() + 1, log.end(),
                                      [](const auto& q) { return q.rangeStart < kSegment; });
      ASSERT_NE(again, log.end());
      EXPECT_GT(again->rangeStart, 0u);
      EXPECT_EQ(again->rangeEnd, static_cast<int64_t>(kSegment - 1));
    } else {
      EXPECT_EQ(log.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace zebnet::cli_test
