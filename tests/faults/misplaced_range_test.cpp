// Partial answers that do not carry the range asked for, and a server that
// turns to refusing every request after serving some: a job never ends in
// success with a wrong file, and never runs on without end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "fault_support.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint32_t kSeed = 43;

uint64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A job with extra request header lines, cancelled early when `tooMuch` says
// so (then `stopped` is set): a job that would run without end is ended.
struct Outcome {
  JobResult result;
  bool stopped = false;
};

Outcome runWith(const JobSpec& spec, const char* headers, const std::function<bool()>& tooMuch) {
  Outcome outcome;
  DownloadHandle handle = HttpCreateDownloadObj();
  if (handle == nullptr) {
    outcome.result = JobResult{1, "no object"};
    return outcome;
  }
  DownParamEx b = blockFor(spec);
  b.headers = headers;
  if (HttpDownloadExA(handle, &b, nullptr) != 1) {
    HttpDeleteDownloadObj(handle);
    outcome.result = JobResult{1, "start refused"};
    return outcome;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kJobDeadlineSeconds);
  int32_t code = 0;
  const char* text = nullptr;
  while (HttpGetState(handle, &code, &text) != ZN_STATE_IDLE) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.result.hung = true;
      HttpCancel(handle);
      break;
    }
    if (!outcome.stopped && tooMuch && tooMuch()) {
      outcome.stopped = true;
      HttpCancel(handle);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  HttpWait(handle);
  outcome.result.error = HttpGetLastError(handle, &text);
  outcome.result.message = text != nullptr ? text : "";
  HttpDeleteDownloadObj(handle);
  return outcome;
}

class MisplacedRange : public ::testing::Test {
 protected:
  MisplacedRange() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  JobSpec spec(const std::string& urls, uint32_t connections) const {
    JobSpec s;
    s.path = dir_.file("f.bin");
    s.urls = urls;
    s.connections = connections;
    s.retryLimit = 3;
    s.tag = "misplaced";
    return s;
  }

  void expectCleanEnd(const JobResult& r, const JobSpec& s, uint64_t size) {
    faults::expectCleanEnd(r, s, kSeed, size);
  }

  ScratchDir dir_;
  httpd::TestServer server_;
};

TEST_F(MisplacedRange, RangesServedFromTheFilesStartNeverMakeAFile) {
  // Every ranged request gets the right number of bytes from byte 0, labelled
  // so; only the first request, from byte 0, is answered well.
  constexpr uint64_t kSize = 2 << 20;
  server_.addFile("/f.bin", kSize, kSeed);
  server_.setFaults("/f.bin", httpd::Faults{.serveFromZeroAsRange = true});
  // Slow enough that the other connections ask while it runs.
  server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.rateLimit = 4 << 20});
  const JobSpec s = spec(server_.url("/f.bin"), 4);
  const JobResult r = runJob(s);
  // The first answer may still carry the whole file: then it is exact.
  expectCleanEnd(r, s, kSize);
  EXPECT_LE(sizeOf(s.path), kSize);
  uint32_t ranged = 0;
  for (const auto& record : server_.log()) ranged += record.hasRange ? 1 : 0;
  EXPECT_GE(ranged, 1u);  // the misplaced answers were asked for, and refused
}

TEST_F(MisplacedRange, WithAGoodMirrorTheJobEndsByteExact) {
  constexpr uint64_t kSize = 2 << 20;
  httpd::TestServer good;
  good.addFile("/f.bin", kSize, kSeed);
  server_.addFile("/f.bin", kSize, kSeed);
  server_.setFaults("/f.bin", httpd::Faults{.serveFromZeroAsRange = true});
  server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.rateLimit = 4 << 20});
  // Both carry the file; the misplacing one is listed first.
  const JobSpec s = spec(server_.url("/f.bin") + ";" + good.url("/f.bin"), 4);
  const JobResult r = runJob(s);
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
  EXPECT_FALSE(r.hung);
}

TEST_F(MisplacedRange, HostRangeHeaderNeverSavesItsRangeAsTheFile) {
  // The host's own `Range: bytes=0-99` makes the server answer our plain
  // request from byte 0 with 206 and 100 bytes: not the file.
  constexpr uint64_t kSize = 1000000;
  server_.addFile("/f.bin", kSize, kSeed);
  for (const uint32_t connections : {1u, 4u}) {
    SCOPED_TRACE(connections);
    server_.clearLog();
    const JobSpec s = spec(server_.url("/f.bin"), connections);
    const Outcome o = runWith(s, "Range: bytes=0-99\r\n", nullptr);
    EXPECT_EQ(o.result.error, ZN_ERR_LENGTH) << o.result.message;
    expectCleanEnd(o.result, s, kSize);
    EXPECT_NE(sizeOf(s.path), 100u);
    ASSERT_FALSE(server_.log().empty());
    EXPECT_EQ(server_.log()[0].header("Range"), "bytes=0-99");
    std::remove(s.path.c_str());
  }
}

TEST_F(MisplacedRange, ServerAnswering401ForeverAfterGoodAnswersEndsTheJob) {
  // After one good answer every request gets 401: sent again without asking
  // anyone (the server has served this job), but counted, so the server
  // drops out.  Without the count the requests never stop.
  constexpr uint64_t kSize = 1 << 20;
  constexpr size_t kBound = 400;  // requests; a job that goes past it runs without end
  constexpr httpd::Faults::StatusAfterGood kAfterOne{1, 401};
  struct Case {
    const char* name;
    uint32_t connections;
    httpd::Faults first;  // the good answer
    bool canFinish;       // the good answer can carry the whole file
  };
  const Case kCases[] = {
      // The other connections ask while the good answer runs.
      {"several connections", 4, httpd::Faults{.rateLimit = 4 << 20, .statusAfterGood = kAfterOne},
       true},
      // The good answer breaks off; everything after it is refused.
      {"one connection, good answer cut", 1,
       httpd::Faults{.dropAfterBytes = 100000, .statusAfterGood = kAfterOne}, false},
  };
  server_.addFile("/f.bin", kSize, kSeed);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.clearFaults();
    server_.clearLog();
    server_.setFaults("/f.bin", httpd::Faults{.statusAfterGood = kAfterOne});
    server_.setFaultsForRequest("/f.bin", 1, c.first);
    const JobSpec s = spec(server_.url("/f.bin"), c.connections);
    const Outcome o = runWith(s, nullptr, [&] { return server_.log().size() > kBound; });
    EXPECT_FALSE(o.stopped) << server_.log().size() << " requests and still running";
    EXPECT_FALSE(o.result.hung);
    EXPECT_LE(server_.log().size(), kBound);
    if (!c.canFinish) {
      EXPECT_EQ(o.result.error, ZN_ERR_HTTP_STATUS) << o.result.message;
      // The cut answer and one 401 per remaining try.
      EXPECT_LE(server_.log().size(), 1u + s.retryLimit);
    }
    expectCleanEnd(o.result, s, kSize);
    std::remove(s.path.c_str());
  }
}

}  // namespace
}  // namespace zebnet::faults
