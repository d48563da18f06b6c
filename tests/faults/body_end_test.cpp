// Where a body ends: a chunked body cut before its last chunk, a body
// without any length against the length the host expects, and lengths a
// server announces that cannot be trusted.  None of them may end in a
// finished-looking file, and none may keep a job asking again and again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fault_support.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint32_t kSeed = 43;
constexpr uint32_t kRetryLimit = 2;

// Requests a job with one server may make before it gives up: the retry
// limit grows with the connections, and the first answer without a length
// is set aside for a single stream.
constexpr size_t requestBound(uint32_t connections) { return kRetryLimit * connections + 2; }

uint64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class BodyEnd : public ::testing::Test {
 protected:
  BodyEnd() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  JobSpec jobFor(uint32_t connections) const {
    JobSpec s;
    s.path = dir_.file("f.bin");
    s.urls = server_.url("/f.bin");
    s.connections = connections;
    s.retryLimit = kRetryLimit;
    s.tag = "body-end";
    return s;
  }

  // A failed job leaves nothing, or a record the next job can trust.
  void expectCleanFailure(const JobResult& r, const JobSpec& s, uint64_t size) {
    EXPECT_NE(r.error, 0) << r.message;
    expectCleanEnd(r, s, kSeed, size);
    EXPECT_LT(sizeOf(s.path), size + 1);
  }

  ScratchDir dir_;
  httpd::TestServer server_;
};

TEST_F(BodyEnd, AWholeChunkedBodyIsTheFile) {
  constexpr uint64_t kSize = 1000000;
  server_.addFile("/f.bin", kSize, kSeed);
  server_.setFaults("/f.bin", httpd::Faults{.chunked = true});
  for (const uint32_t connections : {1u, 4u}) {
    SCOPED_TRACE(connections);
    const JobSpec s = jobFor(connections);
    const JobResult r = runJob(s);
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
    std::remove(s.path.c_str());
  }
}

TEST_F(BodyEnd, AChunkedBodyCutShortIsAskedForAgain) {
  // Every answer is cut, except the third: a cut answer must never pass for
  // the end of the file, so the job goes on until it has the whole file.
  constexpr uint64_t kSize = 1000000;
  server_.addFile("/f.bin", kSize, kSeed);
  for (const bool keepEveryByte : {false, true}) {
    SCOPED_TRACE(keepEveryByte ? "only the last chunk missing" : "cut after 300000 bytes");
    const httpd::Faults cut = keepEveryByte
                                  ? httpd::Faults{.chunked = true, .omitLastChunk = true}
                                  : httpd::Faults{.dropAfterBytes = 300000, .chunked = true};
    server_.clearFaults();
    server_.clearLog();
    server_.setFaults("/f.bin", cut);
    server_.setFaultsForRequest("/f.bin", 3, httpd::Faults{.chunked = true});
    const JobSpec s = jobFor(1);
    const JobResult r = runJob(s);
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
    EXPECT_EQ(server_.log().size(), 3u);
    std::remove(s.path.c_str());
  }
}

TEST_F(BodyEnd, AChunkedBodyAlwaysCutNeverSucceeds) {
  constexpr uint64_t kSize = 1000000;
  server_.addFile("/f.bin", kSize, kSeed);
  server_.setFaults("/f.bin", httpd::Faults{.dropAfterBytes = 0, .chunked = true});
  for (const uint32_t connections : {1u, 4u}) {
    SCOPED_TRACE(connections);
    server_.clearLog();
    // One try per connection is enough to show the bound: every further
    // single-stream restart waits its pause on the real clock.
    JobSpec s = jobFor(connections);
    s.retryLimit = 1;
    const JobResult r = runJob(s);
    EXPECT_EQ(r.error, 12030) << r.message;
    expectCleanFailure(r, s, kSize);
    EXPECT_LE(server_.log().size(), connections + 2);
    std::remove(s.path.c_str());
  }
}

TEST_F(BodyEnd, AnExpectedLengthHoldsForABodyWithoutLength) {
  constexpr uint64_t kSize = 1000000;
  constexpr uint64_t kExpected = 2000000;
  server_.addFile("/f.bin", kSize, kSeed);
  struct Case {
    const char* name;
    httpd::Faults faults;
  };
  const Case cases[] = {
      {"chunked", httpd::Faults{.chunked = true}},
      {"ended by closing", httpd::Faults{.omitContentLength = true}},
  };
  for (const Case& c : cases) {
    for (const uint32_t connections : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", connections " + std::to_string(connections));
      server_.setFaults("/f.bin", c.faults);
      server_.clearLog();
      JobSpec s = jobFor(connections);
      s.expectedLength = kExpected;
      DownloadHandle handle = HttpCreateDownloadObj();
      ASSERT_NE(handle, nullptr);
      const JobResult r = runJobOn(handle, s);
      EXPECT_EQ(r.error, ZN_ERR_LENGTH) << r.message;
      // Nothing beyond what was served is claimed to have arrived.
      EXPECT_LE(HttpGetReceivedLength(handle), kSize);
      HttpDeleteDownloadObj(handle);
      expectCleanFailure(r, s, kSize);
      EXPECT_LE(server_.log().size(), requestBound(connections));
      std::remove(s.path.c_str());
    }
  }
}

TEST_F(BodyEnd, ABodyWithoutLengthOfTheExpectedLengthIsTheFile) {
  constexpr uint64_t kSize = 1000000;
  server_.addFile("/f.bin", kSize, kSeed);
  server_.setFaults("/f.bin", httpd::Faults{.chunked = true});
  JobSpec s = jobFor(1);
  s.expectedLength = kSize;
  const JobResult r = runJob(s);
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
}

TEST_F(BodyEnd, AnUntrustworthyContentLengthEndsTheJobSoon) {
  constexpr uint64_t kSize = 1 << 20;
  server_.addFile("/f.bin", kSize, kSeed);
  struct Case {
    const char* name;
    httpd::Faults faults;
  };
  const Case cases[] = {
      {"digits and then a letter", httpd::Faults{.contentLengthValue = "1048576x"}},
      {"beyond 63 bits", httpd::Faults{.contentLengthValue = "99999999999999999999"}},
      {"a second, smaller Content-Length",
       httpd::Faults{.extraHeaders = {{"Content-Length", "1000"}}}},
      {"a second, larger Content-Length",
       httpd::Faults{.extraHeaders = {{"Content-Length", "2097152"}}}},
  };
  for (const Case& c : cases) {
    for (const uint32_t connections : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", connections " + std::to_string(connections));
      server_.setFaults("/f.bin", c.faults);
      server_.clearLog();
      const JobSpec s = jobFor(connections);
      const JobResult r = runJob(s);
      EXPECT_EQ(r.error, 12152) << r.message;
      expectCleanFailure(r, s, kSize);
      EXPECT_LE(server_.log().size(), requestBound(connections));
      std::remove(s.path.c_str());
    }
  }
}

}  // namespace
}  // namespace zebnet::faults
