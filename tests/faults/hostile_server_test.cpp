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
  // job can trust (each test checks the file's size on top).
  void expectCleanEnd(const JobResult& r, const JobSpec& s, uint64_t size) {
    faults::expectCleanEnd(r, s, kSeed, size);
  }

  ScratchDir dir_;
  httpd::TestServer server_;
};

TEST_F(HostileServer, FirstAnswerAnnouncingMoreThanItSendsEndsCleanly) {
  // The file is never as long as announced: the job either fails, or starts
  // over and gets the real file from the answers that follow.
  constexpr uint64_t kSize = 2 << 20;
  server_.addFile("/f.bin", kSize, kSeed);
  server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.contentLengthDelta = 5000});
  const JobSpec s = spec(server_.url("/f.bin"), 2);
  const JobResult r = runJob(s);
  expectCleanEnd(r, s, kSize);
  EXPECT_LE(sizeOf(s.path), kSize + 5000);
}

// Answers to the ranged requests (the first request, from byte 0, is served
// well) with lengths and ranges no server should send.
TEST_F(HostileServer, MalformedLengthsAndRangesEndTheJobCleanly) {
  constexpr uint64_t kSize = 1 << 20;
  const std::string garbage(4096, 'X');
  auto raw = [&](const std::string& headers) {
    return "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\n" + headers + "\r\n" + garbage;
  };
  struct Case {
    const char* name;
    std::string response;
  };
  const Case kCases[] = {
      {"huge Content-Length", raw("Content-Length: 18446744073709551615\r\n")},
      {"Content-Length beyond 64 bits", raw("Content-Length: 99999999999999999999999\r\n")},
      {"negative Content-Length", raw("Content-Length: -5\r\n")},
      {"Content-Length not a number", raw("Content-Length: abc\r\n")},
      {"huge Content-Range",
       raw("Content-Range: bytes 0-99999999999999999999/1048576\r\nContent-Length: 4096\r\n")},
      {"negative Content-Range", raw("Content-Range: bytes -100-200/1048576\r\n")},
      {"Content-Range ending before it starts", raw("Content-Range: bytes 5000-4/1048576\r\n")},
      {"Content-Range without numbers", raw("Content-Range: bytes x-y/z\r\n")},
      {"Content-Range only, running beyond the file",
       raw("Content-Range: bytes 524288-99999999/1048576\r\n")},
  };
  server_.addFile("/f.bin", kSize, kSeed);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.clearFaults();
    server_.clearLog();
    server_.setFaults("/f.bin", httpd::Faults{.rawResponse = c.response});
    server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.rateLimit = 4 << 20});
    const JobSpec s = spec(server_.url("/f.bin"), 4);
    const JobResult r = runJob(s);
    expectCleanEnd(r, s, kSize);
    EXPECT_LE(sizeOf(s.path), kSize);
    std::remove(s.path.c_str());
  }
}

TEST_F(HostileServer, BodiesLongerThanAnnouncedOrThanTheFile) {
  constexpr uint64_t kSize = 1 << 20;
  struct Case {
    const char* name;
    httpd::Faults faults;
    uint32_t connections;
    uint64_t expectedLength;  // what the host says; 0: nothing
    int32_t error;            // 1: any outcome that ends cleanly
  };
  // (An answer without any length that runs on is simply a longer file
  // unless the host has said how long the file is.)
  const Case kCases[] = {
      // Framed: the excess is not part of the response at all.
      {"more bytes than Content-Length", httpd::Faults{.excessBodyBytes = 50000}, 4, 0, 0},
      // Unframed answers that run past the file's end.
      {"unframed answers beyond the file, several connections",
       httpd::Faults{.omitContentLength = true, .excessBodyBytes = 50000}, 4, kSize, 1},
      {"unframed answers beyond the file, one connection",
       httpd::Faults{.omitContentLength = true, .excessBodyBytes = 50000}, 1, kSize, 1},
  };
  server_.addFile("/f.bin", kSize, kSeed);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.clearFaults();
    server_.setFaults("/f.bin", c.faults);
    server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.rateLimit = 4 << 20});
    JobSpec s = spec(server_.url("/f.bin"), c.connections);
    s.expectedLength = c.expectedLength;
    const JobResult r = runJob(s);
    if (c.error != 1) {
      EXPECT_EQ(r.error, c.error) << r.message;
    }
    expectCleanEnd(r, s, kSize);
    EXPECT_LE(sizeOf(s.path), kSize);
    std::remove(s.path.c_str());
  }
}

TEST_F(HostileServer, RedirectsToOtherSchemesAreRefused) {
  constexpr uint64_t kSize = 256 << 10;
  for (const char* location : {"ftp://127.0.0.1/f.bin", "file:///etc/passwd", "gopher://x/"}) {
    SCOPED_TRACE(location);
    server_.setFaults("/f.bin", httpd::Faults{.status = 302, .redirectTo = location});
    const JobSpec s = spec(server_.url("/f.bin"), 2);
    const JobResult r = runJob(s);
    EXPECT_EQ(r.error, 12156) << r.message;  // the redirect failed
    expectCleanEnd(r, s, kSize);
  }
}

TEST_F(HostileServer, UrlCredentialsStayWithTheirHostAcrossARedirect) {
  constexpr uint64_t kSize = 256 << 10;
  httpd::TestServer other;
  other.addFile("/new.bin", kSize, kSeed);
  server_.setFaults("/old.bin", httpd::Faults{.status = 302, .redirectTo = other.url("/new.bin")});
  const std::string url =
      "http://user:secret@127.0.0.1:" + std::to_string(server_.port()) + "/old.bin";
  JobSpec s = spec(url, 1);
  const JobResult r = runJob(s);
  EXPECT_EQ(r.error, 0) << r.message;
  expectCleanEnd(r, s, kSize);
  ASSERT_FALSE(other.log().empty());
  for (const auto& record : other.log()) EXPECT_EQ(record.header("Authorization"), "");

  // Asked for credentials there, the other host still gets none of them.
  other.setFaults("/new.bin", httpd::Faults{.status = 401});
  other.clearLog();
  const JobResult refused = runJob(s);
  EXPECT_NE(refused.error, 0);
  ASSERT_FALSE(other.log().empty());
  for (const auto& record : other.log()) EXPECT_EQ(record.header("Authorization"), "");
}

}  // namespace
}  // namespace zebnet::faults
