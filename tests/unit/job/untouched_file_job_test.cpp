// With resume on, an existing target file is the host's data until a server
// has answered well: a whole job that fails before then, its cleanup
// included, leaves it as it was; a good answer cuts it and the run starts
// over.  (The record operations one at a time:
// unit/resume/untouched_file_test.cpp.)
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "job/download_object.h"
#include "support/raw_answer.h"
#include "support/record_fixture.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kLength = 1000000;

// Whole jobs on the fake client and the fake clock (the restart pause of a
// resumed run passes at once) against an existing file with resume on.
class UntouchedFileJob : public RecordTest {
 protected:
  // Runs the job to its end and collects it; returns its error.
  int32_t runJob(const std::function<RawAnswer(const FakeNetRequest&)>& handler,
                 const char* tag = "job-1") {
    http_.setHandler(handler);
    ::DownloadObject object(engine::Environment{&clock_, &http_});
    DownParamEx b{};
    b.size = DOWNPARAMEX_SIZE_80;
    b.filePath = path_.c_str();
    b.urls = "http://mirror.example/f.bin";
    b.resume = 1;
    b.tag = tag;
    b.connections = 1;
    b.retryLimit = 2;
    EXPECT_EQ(object.startJob(&b, nullptr), 1);
    EXPECT_TRUE(object.waitAndCleanup(platform::kInfinite));
    return object.status.code();
  }
  static RawAnswer status(uint32_t code) {
    RawAnswer r;
    r.status = code;
    r.body = "no";
    return r;
  }
  static RawAnswer refusedConnection() {
    RawAnswer r;
    r.sendError = 12029;  // the connection could not be made
    return r;
  }
};

TEST_F(UntouchedFileJob, AJobThatFailsBeforeAGoodAnswerLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    bool record;      // else a complete file of kLength pattern bytes
    const char* tag;  // the job's tag
    RawAnswer first;
    RawAnswer later;
    int minRequests;  // proves the restart (and its cut) was asked for
  };
  const Case kCases[] = {
      {"complete file, mirror answers 404", false, "job-1", status(404), status(404), 1},
      {"record, 404 to the resumed range, then 404", true, "job-1", status(404), status(404), 2},
      {"record, 416 to the resumed range, then no connection", true, "job-1", status(416),
       refusedConnection(), 2},
      {"rejected record, no connection", true, "job-2", refusedConnection(), refusedConnection(),
       1},
      {"record, 500s until the server is given up", true, "job-1", status(500), status(500), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes before = c.record ? craftPartialFile(RecordShape{}) : patternBytes(kLength, 5);
    writeBytes(path_, before);
    std::atomic<int> n{0};
    const int32_t error = runJob(
        [&](const FakeNetRequest&) { return n.fetch_add(1) == 0 ? c.first : c.later; }, c.tag);
    EXPECT_NE(error, 0);
    EXPECT_GE(n.load(), c.minRequests);
    EXPECT_TRUE(std::filesystem::exists(path_));
    EXPECT_EQ(target(), before);  // bytes, length and record
  }
}

TEST_F(UntouchedFileJob, AGoodAnswerCutsTheFileAndTheRunStartsOver) {
  // A body shorter than the file that was there: only a cut makes the file
  // the served one.
  const std::string body(20000, 'b');
  RawAnswer good;
  good.status = 200;
  good.headers = {{"Content-Length", std::to_string(body.size())}};
  good.body = body;
  struct Case {
    const char* name;
    const char* tag;
    RawAnswer first;
  };
  const Case kCases[] = {
      {"rejected record", "job-2", good},
      {"record, 416 to the resumed range", "job-1", status(416)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeBytes(path_, craftPartialFile(RecordShape{}));
    std::atomic<int> n{0};
    const int32_t error =
        runJob([&](const FakeNetRequest&) { return n.fetch_add(1) == 0 ? c.first : good; }, c.tag);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(target(), Bytes(body.begin(), body.end()));
  }
}

}  // namespace
}  // namespace zebnet::testing
