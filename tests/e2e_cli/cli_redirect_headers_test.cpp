// What zebget sends and saves around a server's own choices, through the
// real library: the -H headers go to the hosts of the URLs given, not to
// another host a redirect leads to (unless --location-trusted), and a body
// in a Content-Encoding nobody asked for is saved as sent, with a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "job.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint32_t kSeed = 41;
constexpr uint64_t kSize = 1 << 20;
const std::string kKey = "X-Api-Key";

class CliRedirectHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // Both listen on 127.0.0.1, on their own ports: two origins.
    first_.addFile("/p.bin", kSize, kSeed);
    first_.setFaults("/away", httpd::Faults{.redirectTo = other_.url("/p.bin")});
    first_.setFaults("/here", httpd::Faults{.redirectTo = first_.url("/p.bin")});
    other_.addFile("/p.bin", kSize, kSeed);
  }

  [[nodiscard]] ChildResult run(std::vector<std::string> args) const {
    ChildOptions options;
    options.cwd = dir_.path();
    options.timeoutSeconds = 60;
    return runZebget(args, options);
  }

  // How many of a server's requests carried the key, and how many there were.
  [[nodiscard]] static std::pair<size_t, size_t> withKey(const httpd::TestServer& server) {
    size_t carried = 0;
    const auto log = server.log();
    for (const auto& request : log) carried += request.header(kKey) == "s3cret" ? 1 : 0;
    return {carried, log.size()};
  }

  httpd::TestServer first_;
  httpd::TestServer other_;
  TempDir dir_;
};

TEST_F(CliRedirectHeaders, HeadersGoOnlyToTheGivenHostsUnlessTrusted) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    const char* path;
    bool otherGetsKey;
  };
  const Case kCases[] = {
      {"to another host", {}, "/away", false},
      {"to another host, --location-trusted", {"--location-trusted"}, "/away", true},
      {"to the same host", {}, "/here", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    first_.clearLog();
    other_.clearLog();
    std::vector<std::string> args = c.extra;
    for (const char* a : {"--force", "-o", "p.bin", "-H"}) args.emplace_back(a);
    args.push_back(kKey + ": s3cret");
    args.push_back(first_.url(c.path));
    const ChildResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(md5OfFile(dir_.file("p.bin")), httpd::toHex(httpd::md5Of(kSeed, kSize)));
    // The given URL's host always gets its header.
    const auto [firstCarried, firstTotal] = withKey(first_);
    ASSERT_GT(firstTotal, 0u);
    EXPECT_EQ(firstCarried, firstTotal);
    const auto [otherCarried, otherTotal] = withKey(other_);
    if (std::string(c.path) == "/away") {
      ASSERT_GT(otherTotal, 0u);
      EXPECT_EQ(otherCarried, c.otherGetsKey ? otherTotal : 0u);
    } else {
      EXPECT_EQ(otherTotal, 0u);
    }
  }
}

TEST_F(CliRedirectHeaders, AnEncodedBodyIsSavedAsSentWithAWarningUnlessAskedFor) {
  first_.setFaults("/p.bin", httpd::Faults{.extraHeaders = {{"Content-Encoding", "gzip"}}});
  const std::string warning =
      "zebget: warning: 127.0.0.1 sent the file in a Content-Encoding "
      "that was not asked for; it is saved as sent, not decoded";
  const ChildResult plain = run({"-o", "p.bin", first_.url("/p.bin")});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_NE(plain.err.find(warning), std::string::npos) << plain.err;
  // Once per mirror, not once per connection.
  EXPECT_EQ(plain.err.find(warning), plain.err.rfind(warning)) << plain.err;
  EXPECT_EQ(md5OfFile(dir_.file("p.bin")), httpd::toHex(httpd::md5Of(kSeed, kSize)));

  const ChildResult asked =
      run({"--force", "-o", "p.bin", "-H", "Accept-Encoding: gzip", first_.url("/p.bin")});
  ASSERT_EQ(asked.exitCode, 0) << asked.err;
  EXPECT_EQ(asked.err.find("Content-Encoding"), std::string::npos) << asked.err;

  first_.clearFaults();
  const ChildResult identity = run({"--force", "-o", "p.bin", first_.url("/p.bin")});
  ASSERT_EQ(identity.exitCode, 0) << identity.err;
  EXPECT_EQ(identity.err.find("Content-Encoding"), std::string::npos) << identity.err;
}

// The flags zebget asks the library for, from the request.
TEST(HeaderFlags, OwnHostUnlessTrustedAndTheEncodingNoteUnlessAskedFor) {
  zebget::JobRequest r;
  EXPECT_EQ(zebget::headerFlags(r), ZN_FLAG_HEADERS_OWN_HOST | ZN_FLAG_REPORT_ENCODING);
  r.locationTrusted = true;
  EXPECT_EQ(zebget::headerFlags(r), ZN_FLAG_REPORT_ENCODING);
  r.headers = {"X-Api-Key: k", "accept-ENCODING: gzip"};
  EXPECT_EQ(zebget::headerFlags(r), 0u);
  r.locationTrusted = false;
  r.headers = {"X-Accept-Encoding: gzip"};
  EXPECT_EQ(zebget::headerFlags(r), ZN_FLAG_HEADERS_OWN_HOST | ZN_FLAG_REPORT_ENCODING);
}

}  // namespace
}  // namespace zebnet::cli_test
