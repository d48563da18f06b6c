// Servers that lie or misbehave on purpose: lengths and ranges that are huge,
// negative or malformed, bodies longer or shorter than announced, redirects
// to other schemes, credentials that must stay with their host.  The library
// must end each job cleanly: no crash, no hang, nothing written beyond the
// file's length, and a finished file only when it is the served one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fault_support.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint32_t kSeed = 41;

uint64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class HostileServer : public ::testing::Test {
 protected:
  HostileServer() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  JobSpec spec(const std::string& urls, uint32_t connections = 4) const {
    JobSpec s;
    s.path = dir_.file("f.bin");
    s.urls = urls;
    s.connections = connections;
    s.retryLimit = 2;
    s.tag = "hostile";
    return s;
  }

  // Success only with the exact file; otherwise nothing, or a record the next
  // job can trust.  Never a file longer than the served one.
  void expectCleanEnd(const JobResult& r, const JobSpec& s, uint64_t size) {
    EXPECT_FALSE(r.hung);
    if (r.error == 0) {
      EXPECT_TRUE(sameAsServed(s.path, kSeed, size));
      return;
    }
    const LeftoverCheck left = inspectLeftover(s.path, s.tag, kSeed, size);
    EXPECT_NE(left.kind, Leftover::kInvalid)
        << left.why << " after " << r.error << " " << r.message;
  }

  ScratchDir dir_;
  httpd::TestServer server_;
};

TEST_F(HostileServer, FirstAnswerAnnouncingMoreThanItSendsEndsWithoutAHang) {
  constexpr uint64_t kSize = 2 << 20;
  server_.addFile("/f.bin", kSize, kSeed);
  server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.contentLengthDelta = 5000});
  const JobSpec s = spec(server_.url("/f.bin"), 2);
  const JobResult r = runJob(s);
  EXPECT_NE(r.error, 0);  // the file the server announced never arrives
  expectCleanEnd(r, s, kSize + 5000);
  EXPECT_LE(sizeOf(s.path), kSize + 5000);
}

}  // namespace
}  // namespace zebnet::faults
