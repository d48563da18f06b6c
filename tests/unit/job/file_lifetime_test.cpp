// The job holds its target file, and the file's lock, from the start until
// it is collected; the cleanup deletes a failed job's file only while it
// still holds it and only when the path still names that file.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "job_fixture.h"
#include "platform/last_error.h"

namespace zebnet::testing {
namespace {

class FileLifetimeTest : public JobTest {
 protected:
  // Starts a job that fails at its first answer and returns once its worker
  // has raised the end notification, with the job not collected yet.
  void runToTheEndNotification() {
    const int ended = recorder_.count(4);
    answer404();
    ASSERT_EQ(start(block(target(), "http://a/f")), 1);
    for (int waited = 0; recorder_.count(4) == ended && waited < 10000; waited += 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(recorder_.count(4), ended + 1);
  }
};

TEST_F(FileLifetimeTest, NoOtherJobTakesTheFileBeforeTheJobIsCollected) {
  runToTheEndNotification();
  platform::SetLastError(0);
  EXPECT_EQ(platform::File::CreateFileA(target().c_str(), platform::Disposition::kOpenAlways),
            nullptr);
  EXPECT_EQ(platform::GetLastError(), static_cast<uint32_t>(EWOULDBLOCK));
  ASSERT_TRUE(object_->waitAndCleanup(platform::kInfinite));
  EXPECT_EQ(object_->run.targetFile().handle(), nullptr);
  EXPECT_FALSE(exists(target()));  // created by the failed job: removed with it
}

TEST_F(FileLifetimeTest, AFailedJobDeletesOnlyTheFileItHolds) {
  struct Case {
    const char* name;
    bool replaced;  // another file is renamed over the path before the collection
  };
  constexpr Case kCases[] = {{"path still names the job's file", false},
                             {"another file has taken the path", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    runToTheEndNotification();
    if (c.replaced) {
      writeFile(target("other.bin"), "another job's finished file");
      ASSERT_EQ(std::rename(target("other.bin").c_str(), target().c_str()), 0);
    }
    ASSERT_TRUE(object_->waitAndCleanup(platform::kInfinite));
    EXPECT_NE(object_->status.code(), 0);
    EXPECT_EQ(exists(target()), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(std::filesystem::file_size(target()), 27u);
    }
  }
}

}  // namespace
}  // namespace zebnet::testing
