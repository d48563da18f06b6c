// Cancel and lifecycle storms: many jobs on one object, each cancelled at a
// random moment from another thread or from inside its own callback; many
// objects downloading at once; objects deleted while their jobs run.  Every
// job ends cleanly, and afterwards the process holds exactly the descriptors
// and threads it held before and the per-server connection limit is back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/environment.h"
#include "fault_support.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint64_t kSize = 2 << 20;
constexpr uint32_t kSeed = 5;
constexpr char kTag[] = "storm";

uint32_t connectionLimit() { return engine::defaultEnvironment().http->maxConnsPerServer(); }

// The callback of the storm jobs: cancels its own job at its n-th progress
// notification when asked to.
struct CallbackCancel {
  DownloadHandle handle = nullptr;
  std::atomic<int> remaining{-1};  // progress notifications before the cancel; -1: never

  static int32_t ZN_CALLBACK callback(uintptr_t userData, uint32_t code, uintptr_t) {
    auto* self = reinterpret_cast<CallbackCancel*>(userData);
    if (code == ZN_NOTIFY_DATA && self->remaining.load() >= 0 && self->remaining-- == 0) {
      HttpCancel(self->handle);
    }
    return 1;
  }
};

class Storm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The first job of the process sets up what stays for its lifetime
    // (libcurl's and the TLS library's global state); it is not counted.
    ScratchDir warm("storm-warm-up");
    httpd::TestServer server;
    server.addFile("/f.bin", 64 << 10, 1);
    JobSpec spec;
    spec.path = warm.file("f.bin");
    spec.urls = server.url("/f.bin");
    ASSERT_EQ(runJob(spec).error, 0);
  }

  // Success with the exact file, or a failure that left nothing or a record
  // the next job can use.
  static void expectClean(const JobResult& r, const std::string& path, int round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(r.hung);
    if (r.error == 0) {
      EXPECT_TRUE(sameAsServed(path, kSeed, kSize));
    } else {
      EXPECT_EQ(r.error, ZN_ERR_CANCELLED) << r.message;
      const LeftoverCheck left = inspectLeftover(path, kTag, kSeed, kSize);
      EXPECT_NE(left.kind, Leftover::kInvalid) << left.why;
    }
  }
};

TEST_F(Storm, CancelsCreateAndDeleteLeaveNothingBehind) {
  const int fdsBefore = openDescriptors();
  const int threadsBefore = threadCount();
  const uint32_t limitBefore = connectionLimit();
  const int jobs = underSanitizer() ? 60 : 200;
  const int objects = 20;
  const int cycles = underSanitizer() ? 20 : 50;
  std::mt19937 rng(20261222);
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  {
    ScratchDir dir("storm");
    httpd::TestServer server;
    server.addFile("/f.bin", kSize, kSeed);
    // Slow enough that a job lasts some tens of milliseconds.
    server.setDefaultRateLimit(8 << 20);
    const std::string url = server.url("/f.bin");

    // 1. One object, one job after the other, each cancelled at a random
    // moment; the partial file is resumed by the next job.
    JobSpec spec;
    spec.path = dir.file("one.bin");
    spec.urls = url + ";" + url;
    spec.tag = kTag;
    DownloadHandle handle = HttpCreateDownloadObj();
    ASSERT_NE(handle, nullptr);
    CallbackCancel inside;
    inside.handle = handle;
    for (int k = 0; k < jobs; ++k) {
      spec.connections = static_cast<uint32_t>(uniform(1, 6));
      DownParamEx b = blockFor(spec);
      b.userData = reinterpret_cast<uintptr_t>(&inside);
      const bool fromCallback = k % 2 == 1;
      inside.remaining = fromCallback ? uniform(0, 20) : -1;
      ASSERT_EQ(HttpDownloadExA(handle, &b, &CallbackCancel::callback), 1);
      if (!fromCallback) {
        std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 60000)));
        std::thread([handle] { HttpCancel(handle); }).join();
      }
      HttpWait(handle);
      JobResult r;
      const char* text = nullptr;
      r.error = HttpGetLastError(handle, &text);
      r.message = text != nullptr ? text : "";
      expectClean(r, spec.path, k);
    }
    EXPECT_EQ(connectionLimit(), limitBefore);  // each job gave back what it raised
    // The last partial file is finished by a job left alone.
    inside.remaining = -1;
    const JobResult last = runJobOn(handle, spec);
    EXPECT_EQ(last.error, 0) << last.message;
    EXPECT_TRUE(sameAsServed(spec.path, kSeed, kSize));
    HttpDeleteDownloadObj(handle);
    EXPECT_EQ(connectionLimit(), limitBefore);

    // 2. Twenty objects at once, each in its own thread.
    std::vector<std::thread> threads;
    std::vector<JobResult> results(objects);
    for (int t = 0; t < objects; ++t) {
      threads.emplace_back([&, t] {
        JobSpec own = spec;
        own.path = dir.file("many-" + std::to_string(t) + ".bin");
        own.connections = static_cast<uint32_t>(1 + t % 5);
        results[t] = runJob(own);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < objects; ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(results[t].error, 0) << results[t].message;
      EXPECT_TRUE(sameAsServed(dir.file("many-" + std::to_string(t) + ".bin"), kSeed, kSize));
    }

    // 3. Objects deleted while their job runs (the delete cancels and waits).
    // Jobs that overlap restore the limit each found, in whatever order they
    // end, so the value after the concurrent part is the one to come back to.
    const uint32_t limitBeforeCycles = connectionLimit();
    for (int k = 0; k < cycles; ++k) {
      SCOPED_TRACE(k);
      JobSpec own = spec;
      own.path = dir.file("cycle.bin");
      own.connections = static_cast<uint32_t>(uniform(1, 10));
      DownloadHandle h = HttpCreateDownloadObj();
      ASSERT_NE(h, nullptr);
      const DownParamEx b = blockFor(own);
      ASSERT_EQ(HttpDownloadExA(h, &b, nullptr), 1);
      std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 40000)));
      HttpDeleteDownloadObj(h);
      // Deleted mid-run: the whole file when the job had finished, else
      // nothing or a record (the reader cuts a file it rejects, so the
      // finished file is looked at first).
      if (!sameAsServed(own.path, kSeed, kSize)) {
        const LeftoverCheck left = inspectLeftover(own.path, kTag, kSeed, kSize);
        EXPECT_NE(left.kind, Leftover::kInvalid) << left.why;
      }
    }
    EXPECT_EQ(connectionLimit(), limitBeforeCycles);
  }
  const int fdsAfter = openDescriptors();
  const int threadsAfter = threadCount();
  std::printf(
      "storm: %d cancelled jobs, %d objects at once, %d delete cycles; descriptors %d -> %d, "
      "threads %d -> %d, connection limit %u -> %u\n",
      jobs, objects, cycles, fdsBefore, fdsAfter, threadsBefore, threadsAfter, limitBefore,
      connectionLimit());
  EXPECT_EQ(fdsAfter, fdsBefore);
  EXPECT_EQ(threadsAfter, threadsBefore);
}

}  // namespace
}  // namespace zebnet::faults
