// What a job may do to the file at its path, end to end on the test server:
// it holds the file, and the file's lock, until it is collected, so no
// second job takes the path meanwhile and its failure never deletes a file
// it no longer holds; and with resume on, an existing file is left byte for
// byte as it was unless a server has answered well.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "httpd/content.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint32_t kSeed = 53;
constexpr uint64_t kSize = 4 << 20;

std::vector<char> contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Notes the end notification of a job, which its worker raises before the
// job is collected.
struct EndWatcher {
  std::atomic<bool> ended{false};
  static int32_t callback(uintptr_t userData, uint32_t code, uintptr_t) {
    if (code == ZN_NOTIFY_FINISHED) reinterpret_cast<EndWatcher*>(userData)->ended = true;
    return 1;
  }
  // Bounded, so a broken job fails the test instead of hanging it.
  [[nodiscard]] bool waitForEnd() const {
    for (int i = 0; i < kJobDeadlineSeconds * 500 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ended;
  }
};

class FileSafety : public ::testing::Test {
 protected:
  FileSafety() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    server_.addFile("/f.bin", kSize, kSeed);
  }

  JobSpec spec(const std::string& urls) const {
    JobSpec s;
    s.path = dir_.file("f.bin");
    s.urls = urls;
    s.connections = 4;
    s.retryLimit = 2;
    s.tag = "safety";
    return s;
  }

  // Starts a job with the end watcher and returns once its worker has ended,
  // the job still uncollected.
  void runToTheEnd(DownloadHandle h, const JobSpec& s, EndWatcher& watcher) {
    DownParamEx b = blockFor(s);
    b.userData = reinterpret_cast<uintptr_t>(&watcher);
    ASSERT_EQ(HttpDownloadExA(h, &b, &EndWatcher::callback), 1);
    ASSERT_TRUE(watcher.waitForEnd());
  }

  ScratchDir dir_;
  httpd::TestServer server_;
};

TEST_F(FileSafety, NoSecondJobTakesThePathUntilTheFirstIsCollected) {
  // The first job verifies its digest; until it is collected a second job on
  // the same path (here one that would empty the file and then fail) must
  // not get the file at all.
  const std::array<uint8_t, 16> digest = httpd::md5Of(kSeed, kSize);
  JobSpec first = spec(server_.url("/f.bin"));
  first.md5 = digest.data();
  DownloadHandle h = HttpCreateDownloadObj();
  ASSERT_NE(h, nullptr);
  EndWatcher watcher;
  runToTheEnd(h, first, watcher);

  JobSpec second = spec(server_.url("/typo.bin"));
  second.resume = 0;
  const JobResult r2 = runJob(second);
  EXPECT_EQ(r2.error, EWOULDBLOCK) << r2.message;

  HttpWait(h);
  const char* text = nullptr;
  EXPECT_EQ(HttpGetLastError(h, &text), 0) << text;
  HttpDeleteDownloadObj(h);
  EXPECT_TRUE(sameAsServed(first.path, kSeed, kSize));
}

TEST_F(FileSafety, AFailedJobNeverDeletesAFileThatHasTakenItsPath) {
  // The job fails its digest check; before it is collected another file is
  // renamed over its path.  Only the job's own file may go.
  std::array<uint8_t, 16> wrong = httpd::md5Of(kSeed, kSize);
  wrong[0] ^= 0xFF;
  JobSpec s = spec(server_.url("/f.bin"));
  s.md5 = wrong.data();
  DownloadHandle h = HttpCreateDownloadObj();
  ASSERT_NE(h, nullptr);
  EndWatcher watcher;
  runToTheEnd(h, s, watcher);

  const std::string other = dir_.file("other.bin");
  const std::string otherContent = "a file another job has finished";
  std::ofstream(other, std::ios::binary) << otherContent;
  ASSERT_EQ(std::rename(other.c_str(), s.path.c_str()), 0);

  HttpWait(h);
  const char* text = nullptr;
  EXPECT_EQ(HttpGetLastError(h, &text), ZN_ERR_MD5_MISMATCH) << text;
  HttpDeleteDownloadObj(h);
  const std::vector<char> left = contentOf(s.path);
  EXPECT_EQ(std::string(left.begin(), left.end()), otherContent);
}

TEST_F(FileSafety, AResumeNoServerAnswersWellLeavesTheFileByteForByte) {
  // The file a cancelled job leaves: part of the data and a valid record.
  server_.setFaults("/f.bin", httpd::Faults{.rateLimit = 2 << 20});
  JobSpec cancelled = spec(server_.url("/f.bin"));
  cancelled.cancelAfterBytes = 512 << 10;
  ASSERT_EQ(runJob(cancelled).error, ZN_ERR_CANCELLED);
  ASSERT_EQ(inspectLeftover(cancelled.path, cancelled.tag, kSeed, kSize).kind,
            Leftover::kResumable);
  const std::vector<char> partial = contentOf(cancelled.path);
  server_.clearFaults();

  // A finished file: resume on, no record.
  JobSpec finished = spec(server_.url("/f.bin"));
  finished.path = dir_.file("finished.bin");
  ASSERT_EQ(runJob(finished).error, 0);
  const std::vector<char> complete = contentOf(finished.path);

  std::string refused;
  {
    httpd::TestServer gone;
    refused = gone.url("/f.bin");  // nothing listens there once it is gone
  }
  struct Case {
    const char* name;
    const std::vector<char>* before;
    std::string url;
    std::string tag;
  };
  const Case kCases[] = {
      {"finished file, mistyped mirror", &complete, server_.url("/typo.bin"), "safety"},
      {"partial file with its record, mistyped mirror", &partial, server_.url("/typo.bin"),
       "safety"},
      {"partial file with its record, no server", &partial, refused, "safety"},
      {"record of another tag, no server", &partial, refused, "other"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JobSpec s = spec(c.url);
    s.path = dir_.file("target.bin");
    s.tag = c.tag;
    std::ofstream(s.path, std::ios::binary | std::ios::trunc)
        .write(c.before->data(), static_cast<std::streamsize>(c.before->size()));
    const JobResult r = runJob(s);
    EXPECT_NE(r.error, 0);
    EXPECT_FALSE(r.hung);
    EXPECT_TRUE(contentOf(s.path) == *c.before) << "the file was changed after " << r.message;
  }
}

TEST_F(FileSafety, AResumeThatIsAnsweredWellStartsOverOnACutFile) {
  // A longer file without a record: the served file replaces it exactly.
  JobSpec s = spec(server_.url("/f.bin"));
  std::ofstream(s.path, std::ios::binary) << std::string(kSize + 12345, 'z');
  const JobResult r = runJob(s);
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
}

}  // namespace
}  // namespace zebnet::faults
