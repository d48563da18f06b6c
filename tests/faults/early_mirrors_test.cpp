// Mirrors that accept the connection and never answer, ahead of a good one.
// Asked one at a time, each would hold the job for the 60 s receive time-out
// and the job would end too slow before the good one is reached; with early
// mirrors (ZN_FLAG_EARLY_MIRRORS) the next one is asked after each 3 silent
// seconds and the job ends byte-exact.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint32_t kSeed = 43;
constexpr uint64_t kSize = 1 << 20;
// Far beyond the 3 s each silent mirror costs here, far below the 60 s one
// costs without the flag: a job still running then has not moved on.
constexpr auto kDeadline = std::chrono::seconds(40);

class EarlyMirrors : public ::testing::Test {
 protected:
  EarlyMirrors() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // `silent` never-answering mirrors ahead of a good one, asked with
  // `connections` connections: the job ends byte-exact.
  void overtake(uint32_t silent, uint32_t connections);

  // Runs the job with early mirrors on; false when it was still running at
  // the deadline (it is then cancelled).
  bool run(const JobSpec& spec, JobResult& result) {
    DownParamEx b = blockFor(spec);
    b.size = DOWNPARAMEX_SIZE_88;
    b.flags = ZN_FLAG_EARLY_MIRRORS;
    DownloadHandle handle = HttpCreateDownloadObj();
    if (handle == nullptr || HttpDownloadExA(handle, &b, nullptr) != 1) {
      ADD_FAILURE() << "the start was refused";
      if (handle != nullptr) HttpDeleteDownloadObj(handle);
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    bool inTime = true;
    int32_t code = 0;
    const char* text = nullptr;
    while (HttpGetState(handle, &code, &text) != ZN_STATE_IDLE) {
      if (std::chrono::steady_clock::now() > deadline) {
        inTime = false;
        HttpCancel(handle);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    HttpWait(handle);
    result.error = HttpGetLastError(handle, &text);
    result.message = text != nullptr ? text : "";
    HttpDeleteDownloadObj(handle);
    return inTime;
  }

  ScratchDir dir_;
};

void EarlyMirrors::overtake(uint32_t silent, uint32_t connections) {
  std::vector<std::unique_ptr<httpd::TestServer>> mirrors;
  std::string urls;
  for (uint32_t m = 0; m <= silent; ++m) {
    auto& server = mirrors.emplace_back(std::make_unique<httpd::TestServer>());
    server->addFile("/f.bin", kSize, kSeed);
    if (m < silent) server->setFaults("/f.bin", httpd::Faults{.neverAnswer = true});
    if (!urls.empty()) urls += ';';
    urls += server->url("/f.bin");
  }
  JobSpec spec;
  spec.path = dir_.file("f.bin");
  spec.urls = urls;
  spec.connections = connections;
  spec.tag = "early";

  JobResult result;
  ASSERT_TRUE(run(spec, result)) << "still waiting on a silent mirror";
  EXPECT_EQ(result.error, 0) << result.message;
  EXPECT_TRUE(sameAsServed(spec.path, kSeed, kSize));
  // Each silent mirror was asked once, for the whole file; every other
  // request went to the good one.
  for (uint32_t m = 0; m < silent; ++m) {
    SCOPED_TRACE(m);
    const auto log = mirrors[m]->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].hasRange);
  }
  const auto good = mirrors[silent]->log();
  ASSERT_FALSE(good.empty());
  EXPECT_FALSE(good[0].hasRange);
  EXPECT_LE(good.size(), connections + 1u);
}

TEST_F(EarlyMirrors, ThreeSilentMirrorsAheadOfAGoodOneWithOneConnection) { overtake(3, 1); }

TEST_F(EarlyMirrors, TwoSilentMirrorsAheadOfAGoodOneWithFourConnections) { overtake(2, 4); }

}  // namespace
}  // namespace zebnet::faults
