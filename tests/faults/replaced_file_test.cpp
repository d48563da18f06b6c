// A server's file replaced by another version under a job, between two runs
// or during one, with ZN_FLAG_VALIDATORS: the job ends with the new file,
// byte for byte, or with an error, never with a file mixed from two versions
// reported as a success.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <atomic>
#include <string>
#include <vector>

#include "fault_support.h"
#include "httpd/response.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint32_t kSeed = 61;
constexpr uint64_t kSize = 6 << 20;
constexpr const char* kAttribute = "user.zebnet.validator";

bool hasAttribute(const std::string& path) {
  char value[8];
  return ::getxattr(path.c_str(), kAttribute, value, 0) >= 0 ||
         (errno != ENODATA && errno != ENOTSUP && errno != ENOENT);
}

size_t requestsWithIfRange(const std::vector<httpd::RequestRecord>& log) {
  size_t n = 0;
  for (const auto& record : log) n += httpd::findHeader(record.headers, "If-Range").empty() ? 0 : 1;
  return n;
}

class ReplacedFile : public ::testing::Test {
 protected:
  ReplacedFile() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  JobSpec spec(const std::string& urls, uint32_t flags) const {
    JobSpec s;
    s.path = dir_.file("f.bin");
    s.urls = urls;
    s.connections = 4;
    s.retryLimit = 3;
    s.tag = "replaced";
    s.flags = flags;
    return s;
  }

  httpd::TestServer server_;
  ScratchDir dir_;
};

struct Versions {
  bool etag;
  bool lastModified;
};

// Between runs: a partial file of version 1, then the server's file is
// another one.  Every case ends with the new file, byte for byte.
TEST_F(ReplacedFile, AResumeOfAReplacedFileEndsWithTheNewOne) {
  struct Case {
    const char* name;
    Versions names;
    int64_t sizeDelta;
    bool honourIfRange;
    bool twoMirrors;
  };
  const Case kCases[] = {
      {"ETag, same length, If-Range honoured", {true, false}, 0, true, false},
      {"ETag, same length, If-Range ignored", {true, false}, 0, false, false},
      {"Last-Modified only, same length, honoured", {false, true}, 0, true, false},
      {"Last-Modified only, same length, ignored", {false, true}, 0, false, false},
      {"both, longer file, ignored", {true, true}, 4096, false, false},
      {"both, shorter file, honoured", {true, true}, -4096, true, false},
      {"ETag, same length, two mirrors, ignored", {true, false}, 0, false, true},
      {"ETag, same length, two mirrors, honoured", {true, false}, 0, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const httpd::Faults::Versions versions{.etag = c.names.etag,
                                           .lastModified = c.names.lastModified,
                                           .honourIfRange = c.honourIfRange};
    server_.clearFaults();
    server_.addFile("/a.bin", kSize, kSeed);
    server_.addFile("/b.bin", kSize, kSeed);
    for (const char* path : {"/a.bin", "/b.bin"}) {
      server_.setFaults(path, httpd::Faults{.rateLimit = 2 << 20, .versions = versions});
    }
    const std::string urls =
        c.twoMirrors ? server_.url("/a.bin") + ";" + server_.url("/b.bin") : server_.url("/a.bin");
    JobSpec first = spec(urls, ZN_FLAG_VALIDATORS);
    first.cancelAfterBytes = 1 << 20;
    ASSERT_EQ(runJob(first).error, ZN_ERR_CANCELLED);
    ASSERT_EQ(inspectLeftover(first.path, first.tag, kSeed, kSize).kind, Leftover::kResumable);
    EXPECT_TRUE(hasAttribute(first.path));

    const uint64_t newSize = static_cast<uint64_t>(static_cast<int64_t>(kSize) + c.sizeDelta);
    server_.addFile("/a.bin", newSize, kSeed + 7);
    server_.addFile("/b.bin", newSize, kSeed + 7);
    for (const char* path : {"/a.bin", "/b.bin"}) {
      server_.setFaults(path, httpd::Faults{.versions = versions});
    }
    server_.clearLog();
    const JobSpec second = spec(urls, ZN_FLAG_VALIDATORS);
    const JobResult r = runJob(second);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(sameAsServed(second.path, kSeed + 7, newSize));
    EXPECT_FALSE(hasAttribute(second.path)) << "a whole file keeps no version";
    // The resumed requests to the mirror the file came from named its version.
    EXPECT_GE(requestsWithIfRange(server_.log()), 1u);
  }
}

// The same file between runs: the resume goes on from where it stopped.
TEST_F(ReplacedFile, AResumeOfTheSameFileKeepsItsBytes) {
  server_.addFile("/a.bin", kSize, kSeed);
  const httpd::Faults::Versions versions{.etag = true, .lastModified = true};
  server_.setFaults("/a.bin", httpd::Faults{.rateLimit = 2 << 20, .versions = versions});
  JobSpec first = spec(server_.url("/a.bin"), ZN_FLAG_VALIDATORS);
  first.cancelAfterBytes = 1 << 20;
  ASSERT_EQ(runJob(first).error, ZN_ERR_CANCELLED);
  server_.setFaults("/a.bin", httpd::Faults{.versions = versions});
  server_.clearLog();
  DownloadHandle h = HttpCreateDownloadObj();
  ASSERT_NE(h, nullptr);
  const JobResult r = runJobOn(h, spec(server_.url("/a.bin"), ZN_FLAG_VALIDATORS));
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_GT(r.resumedLength, 0u);
  EXPECT_TRUE(sameAsServed(first.path, kSeed, kSize));
  for (const auto& record : server_.log()) {
    EXPECT_TRUE(record.hasRange) << "nothing fetched again from byte 0";
  }
  HttpDeleteDownloadObj(h);
}

// During the run: the server's file is replaced after K answers.
TEST_F(ReplacedFile, AFileReplacedDuringTheRunEndsAsTheNewOne) {
  struct Case {
    const char* name;
    uint32_t after;
    int64_t sizeDelta;
    bool honourIfRange;
    Versions names;
  };
  const Case kCases[] = {
      {"after the first answer, same length, honoured", 1, 0, true, {true, true}},
      {"after the first answer, same length, ignored", 1, 0, false, {true, false}},
      {"after two answers, same length, ignored, dates only", 2, 0, false, {false, true}},
      {"after two answers, longer, honoured", 2, 65536, true, {true, true}},
      {"after three answers, shorter, ignored", 3, -65536, false, {true, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.clearFaults();
    server_.clearLog();
    server_.addFile("/a.bin", kSize, kSeed);
    server_.setFaults("/a.bin", httpd::Faults{.rateLimit = 4 << 20,
                                              .versions = {.etag = c.names.etag,
                                                           .lastModified = c.names.lastModified,
                                                           .replaceAfter = c.after,
                                                           .sizeDelta = c.sizeDelta,
                                                           .honourIfRange = c.honourIfRange}});
    const JobSpec s = spec(server_.url("/a.bin"), ZN_FLAG_VALIDATORS);
    const JobResult r = runJob(s);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.error, 0) << r.message;
    const uint64_t newSize = static_cast<uint64_t>(static_cast<int64_t>(kSize) + c.sizeDelta);
    EXPECT_TRUE(sameAsServed(s.path, kSeed + 1, newSize));
  }
}

// During the run on a group of mirrors replaced at once: whatever mirror
// answers when, the file ends as one version, whole.
TEST_F(ReplacedFile, AGroupReplacedDuringTheRunEndsAsOneVersion) {
  for (const uint32_t after : {2u, 5u, 9u}) {
    SCOPED_TRACE(after);
    std::atomic<uint32_t> answers{0};
    server_.clearFaults();
    server_.clearLog();
    const httpd::Faults::Versions versions{
        .etag = true, .replaceAfter = after, .groupAnswers = &answers, .honourIfRange = false};
    for (const char* path : {"/a.bin", "/b.bin", "/c.bin"}) {
      server_.addFile(path, kSize, kSeed);
      server_.setFaults(path, httpd::Faults{.rateLimit = 4 << 20, .versions = versions});
    }
    const JobSpec s =
        spec(server_.url("/a.bin") + ";" + server_.url("/b.bin") + ";" + server_.url("/c.bin"),
             ZN_FLAG_VALIDATORS);
    const JobResult r = runJob(s);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(sameAsServed(s.path, kSeed + 1, kSize) || sameAsServed(s.path, kSeed, kSize));
  }
}

// A server without validators (or with weak ones only) is served as before.
TEST_F(ReplacedFile, WithoutStrongValidatorsTheJobRunsAsWithoutTheFlag) {
  for (const bool weak : {false, true}) {
    SCOPED_TRACE(weak ? "weak ETag" : "no validator");
    server_.addFile("/a.bin", kSize, kSeed);
    server_.setFaults("/a.bin", httpd::Faults{.versions = {.weakEtag = weak}});
    server_.clearLog();
    const JobSpec s = spec(server_.url("/a.bin"), ZN_FLAG_VALIDATORS);
    const JobResult r = runJob(s);
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
    EXPECT_EQ(requestsWithIfRange(server_.log()), 0u);
  }
}

}  // namespace
}  // namespace zebnet::faults
