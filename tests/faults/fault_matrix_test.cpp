// The seeded fault matrix: every scenario either ends with the exact file, or
// fails cleanly (nothing left, or a file whose resume record a next job can
// trust), and a follow-up job without faults then ends with the exact file.
//
// The test command runs a fixed range of seeds; scripts/soak.sh runs long
// ranges through the same test with
//   ZEBNET_FAULT_FIRST_SEED, ZEBNET_FAULT_SCENARIOS, ZEBNET_FAULT_PARALLEL.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "httpd/test_server.h"
#include "scenario.h"

namespace zebnet::faults {
namespace {

TEST(FaultMatrix, EveryScenarioEndsExactOrCleanAndResumesToTheExactFile) {
  const auto firstSeed = static_cast<uint32_t>(envNumber("ZEBNET_FAULT_FIRST_SEED", 1));
  const auto count =
      static_cast<uint32_t>(envNumber("ZEBNET_FAULT_SCENARIOS", underSanitizer() ? 12 : 60));
  const auto parallel =
      static_cast<uint32_t>(std::max<uint64_t>(1, envNumber("ZEBNET_FAULT_PARALLEL", 3)));
  const bool verbose = envNumber("ZEBNET_FAULT_VERBOSE", 0) != 0;
  ScratchDir dir("matrix");

  std::mutex mutex;
  uint32_t exact = 0;
  uint32_t lost = 0;
  uint32_t failedFirst = 0;
  uint32_t resumable = 0;
  std::vector<std::string> reports;
  std::atomic<uint32_t> next{0};
  auto work = [&] {
    for (uint32_t k = next++; k < count; k = next++) {
      const ScenarioPlan plan = planScenario(firstSeed + k);
      const ScenarioOutcome outcome = runScenario(plan, dir.path());
      const std::lock_guard guard(mutex);
      if (verbose) {
        std::printf("%s\n  first job %d, kept %llu, follow-up %d, exact %d\n",
                    describe(plan).c_str(), outcome.firstError,
                    static_cast<unsigned long long>(outcome.keptBytes), outcome.followError,
                    outcome.finalExact ? 1 : 0);
      }
      exact += outcome.finalExact ? 1 : 0;
      lost += outcome.lost ? 1 : 0;
      failedFirst += outcome.firstError != 0 ? 1 : 0;
      resumable += outcome.leftResumable ? 1 : 0;
      if (outcome.lost) {
        reports.push_back(describe(plan) + "\n  first job: " + std::to_string(outcome.firstError) +
                          " " + outcome.firstMessage + "\n  " + outcome.why);
      }
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < std::min(parallel, count); ++t) threads.emplace_back(work);
  for (auto& thread : threads) thread.join();

  for (const std::string& report : reports) ADD_FAILURE() << report;
  std::printf("fault matrix: seeds %u..%u: %u first jobs failed, %u left a resume record\n",
              firstSeed, firstSeed + count - 1, failedFirst, resumable);
  std::printf("%u scenarios, %u byte-exact, %u lost\n", count, exact, lost);
  EXPECT_EQ(exact, count);
  EXPECT_EQ(lost, 0u);
}

// Every connection is dropped a little past the end of its segment: the
// streams end inside the following segments, which they may just have taken
// over.  The job must still finish (it used to wait for the stall limit).
TEST(FaultMatrix, StreamsDroppedPastTheirSegmentsStillFinishTheFile) {
  ScratchDir dir("dropped-past");
  httpd::TestServer server;
  constexpr uint64_t kSize = 32ull << 20;
  server.addFile("/f.bin", kSize, 3);
  for (uint32_t n = 1; n <= 6; ++n) {
    server.setFaultsForRequest("/f.bin", n, httpd::Faults{.dropAfterBytes = 7955347 + n * 1000});
  }
  JobSpec spec;
  spec.path = dir.file("f.bin");
  spec.urls = server.url("/f.bin");
  spec.connections = 5;
  spec.retryLimit = 3;
  const JobResult r = runJob(spec);
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_TRUE(sameAsServed(spec.path, 3, kSize));
}

}  // namespace
}  // namespace zebnet::faults
