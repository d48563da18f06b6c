// A job reports success only for data on the device: the file's data is
// flushed (fdatasync) after its last write and before the end notification
// carries code 0, and a device that refuses the flush fails the job with the
// write failure's code and message.  The target file's writes and flushes
// are watched through the environment's file observer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "resume/md5.h"

namespace zebnet::testing {
namespace {

constexpr size_t kLength = 60000;  // above the small-file bound: several connections

const std::string kBody = [] {
  std::string out(kLength, '\0');
  for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<char>('a' + k * 7 % 26);
  return out;
}();

// The whole body, or the asked range of it with its Content-Range.
RawAnswer answerFor(const FakeNetRequest& request) {
  RawAnswer a;
  uint64_t first = 0;
  uint64_t last = kLength - 1;
  if (request.spec.range) {
    first = request.spec.range->first;
    if (request.spec.range->last) last = std::min<uint64_t>(*request.spec.range->last, last);
    a.status = 206;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(last) + "/" +
                                                std::to_string(kLength));
  }
  a.body = kBody.substr(first, last + 1 - first);
  a.headers.emplace_back("Content-Length", std::to_string(a.body.size()));
  a.chunk = 4096;
  return a;
}

// One log of what happens to the target file and what the host is told, in
// the order it happens; the flush fails with flushError when that is set.
class Events final : public platform::FileObserver {
 public:
  uint32_t before(platform::FileOp op) noexcept override {
    std::lock_guard<std::mutex> guard(mutex_);
    log_.push_back(op == platform::FileOp::kWrite       ? "write"
                   : op == platform::FileOp::kWriteback ? "writeback"
                                                        : "flush");
    return op == platform::FileOp::kFlush ? flushError : 0;
  }
  void note(std::string what) {
    std::lock_guard<std::mutex> guard(mutex_);
    log_.push_back(std::move(what));
  }
  [[nodiscard]] std::vector<std::string> log() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
  }

  uint32_t flushError = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// Where `what` last occurs in the log; -1 when it does not.
long lastIndex(const std::vector<std::string>& log, const std::string& what) {
  for (size_t k = log.size(); k-- > 0;) {
    if (log[k] == what) return static_cast<long>(k);
  }
  return -1;
}

class DurableSuccess : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    engine::Environment env{&platform::systemClock(), &http_};
    env.fileObserver = &events_;
    object_ = std::make_unique<::DownloadObject>(env);
    http_.setHandler(answerFor);
  }

  // The end notification, with the code the job has at that moment.
  static int32_t callback(uintptr_t userData, uint32_t code, uintptr_t) {
    auto* self = reinterpret_cast<DurableSuccess*>(userData);
    if (code == ZN_NOTIFY_FINISHED) {
      self->events_.note("finished, code " + std::to_string(self->object_->status.code()));
    }
    return 1;
  }

  // Runs a job for the body to its end and collects it.
  void runJob(uint32_t connections, uint32_t resume, uint32_t verifyMd5) {
    DownParamEx b = block(target(), "http://a/f");
    b.userData = reinterpret_cast<uintptr_t>(this);
    b.connections = connections;
    b.resume = resume;
    b.tag = "job-1";
    if (verifyMd5 != 0) {
      Md5Context().digestOfBlock(b.expectedMd5, kBody.data(), static_cast<uint32_t>(kBody.size()));
      b.verifyMd5 = 1;
    }
    ASSERT_EQ(object_->startJob(&b, &DurableSuccess::callback), 1);
    ASSERT_TRUE(object_->waitAndCleanup(platform::kInfinite));
  }

  Events events_;
};

TEST_F(DurableSuccess, TheDataIsFlushedAfterTheLastWriteAndBeforeSuccessIsReported) {
  struct Case {
    const char* name;
    uint32_t connections;
    uint32_t resume;  // resume on: the file's tail is held and written at the end
    uint32_t verifyMd5;
  };
  constexpr Case kCases[] = {
      {"one connection", 1, 0, 0},
      {"five connections", 5, 0, 0},
      {"five connections, resume on", 5, 1, 0},
      {"five connections, resume on, MD5 check", 5, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    const size_t from = events_.log().size();
    runJob(c.connections, c.resume, c.verifyMd5);
    EXPECT_EQ(object_->status.code(), 0) << message();
    std::ifstream in(target(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kBody);

    std::vector<std::string> log = events_.log();
    log.erase(log.begin(), log.begin() + static_cast<long>(from));
    const long lastWrite = lastIndex(log, "write");
    const long lastFlush = lastIndex(log, "flush");
    const long finished = lastIndex(log, "finished, code 0");
    ASSERT_GE(lastWrite, 0);
    ASSERT_GE(finished, 0) << "no end notification with code 0";
    EXPECT_GT(lastFlush, lastWrite) << "no flush after the last write";
    EXPECT_LT(lastFlush, finished) << "success reported before the flush";
  }
}

TEST_F(DurableSuccess, AFlushTheDeviceRefusesFailsTheJobAsAFailedWrite) {
  constexpr uint32_t kErrors[] = {EIO, ENOSPC};
  for (const uint32_t error : kErrors) {
    SCOPED_TRACE(error);
    std::filesystem::remove(target());
    events_.flushError = error;
    runJob(5, 0, 0);
    const auto code = static_cast<int32_t>(error);
    EXPECT_EQ(object_->status.code(), code);
    // The message, followed by the run's summary.
    EXPECT_EQ(message().rfind(expectedText(diag::Msg::kWriteFailed, target().c_str(), code), 0), 0u)
        << message();
    const std::vector<std::string> log = events_.log();
    EXPECT_EQ(lastIndex(log, "finished, code 0"), -1);
    EXPECT_GE(lastIndex(log, "finished, code " + std::to_string(code)), 0);
    EXPECT_FALSE(exists(target()));  // a failed job without a record leaves no file
  }
}

}  // namespace
}  // namespace zebnet::testing
