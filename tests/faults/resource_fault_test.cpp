// Local resource faults seen through the public interface: a write refused
// by the file size limit, and a target held by another running job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "httpd/test_server.h"
#include "support/expected_text.h"

extern char** environ;

namespace zebnet::faults {
namespace {

constexpr uint64_t kSize = 4 << 20;
constexpr uint32_t kSeed = 17;
constexpr rlim_t kSizeLimit = 1 << 20;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The half that runs in a child process (the size limit is per process):
// sets the limit, ignores SIGXFSZ so a write past it fails with EFBIG, runs
// the job and writes code and message to the result file.  Skipped unless
// the parent test below started it.
TEST(WriteLimitChild, RunsTheJobUnderTheSizeLimit) {
  const char* url = std::getenv("ZEBNET_CHILD_URL");
  const char* path = std::getenv("ZEBNET_CHILD_PATH");
  const char* out = std::getenv("ZEBNET_CHILD_RESULT");
  if (url == nullptr || path == nullptr || out == nullptr) GTEST_SKIP() << "parent only";
  ASSERT_NE(::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  const rlimit limit{kSizeLimit, kSizeLimit};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  JobSpec spec;
  spec.path = path;
  spec.urls = url;
  spec.connections = static_cast<uint32_t>(envNumber("ZEBNET_CHILD_CONNECTIONS", 4));
  spec.resume = static_cast<uint32_t>(envNumber("ZEBNET_CHILD_RESUME", 1));
  spec.tag = "limit";
  const JobResult r = runJob(spec);
  std::ofstream(out) << r.error << "\n" << r.message;
}

struct ChildResult {
  int status = -1;
  int32_t error = 0;
  std::string message;
};

ChildResult runChild(const std::string& url, const std::string& path, const std::string& result,
                     uint32_t connections, uint32_t resume) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("ZEBNET_CHILD_URL=" + url);
  env.push_back("ZEBNET_CHILD_PATH=" + path);
  env.push_back("ZEBNET_CHILD_RESULT=" + result);
  env.push_back("ZEBNET_CHILD_CONNECTIONS=" + std::to_string(connections));
  env.push_back("ZEBNET_CHILD_RESUME=" + std::to_string(resume));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=WriteLimitChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  // The child's own test report goes to a log beside the result.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = result + ".log";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ChildResult r;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  ::waitpid(pid, &r.status, 0);
  std::ifstream in(result);
  in >> r.error;
  in.ignore(1);
  std::getline(in, r.message, '\0');
  return r;
}

TEST(ResourceFaults, AWriteBeyondTheSizeLimitFailsWithEfbigAndLeavesNoFinishedFile) {
  struct Case {
    uint32_t connections;
    uint32_t resume;
  };
  constexpr Case kCases[] = {{1, 0}, {4, 1}, {8, 0}};
  ScratchDir dir("write-limit");
  httpd::TestServer server;
  server.addFile("/f.bin", kSize, kSeed);
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.connections << " connections, resume " << c.resume);
    const std::string path = dir.file("f.bin");
    const ChildResult r =
        runChild(server.url("/f.bin"), path, dir.file("result.txt"), c.connections, c.resume);
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_EQ(r.error, EFBIG);
    EXPECT_TRUE(
        startsWith(r.message, testing::expectedText(diag::Msg::kWriteFailed, path.c_str(), EFBIG)))
        << r.message;
    // A local write failure keeps no partial file: the target is gone.
    struct stat st {};
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "left " << st.st_size << " bytes";
  }
}

TEST(ResourceFaults, ATargetHeldByARunningJobIsRefusedAndThatJobsFileStaysRight) {
  ScratchDir dir("held-target");
  httpd::TestServer server;
  server.addFile("/f.bin", kSize, kSeed);
  server.setDefaultRateLimit(2 << 20);  // the first job runs for a while
  JobSpec first;
  first.path = dir.file("f.bin");
  first.urls = server.url("/f.bin");
  first.connections = 2;
  first.tag = "first";
  DownloadHandle running = HttpCreateDownloadObj();
  ASSERT_NE(running, nullptr);
  const DownParamEx b = blockFor(first);
  ASSERT_EQ(HttpDownloadExA(running, &b, nullptr), 1);
  while (HttpGetReceivedLength(running) < 100000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // A second job on the same path, with and without resume: refused at the
  // start, the file neither emptied nor deleted.
  for (const uint32_t resume : {0u, 1u}) {
    SCOPED_TRACE(resume);
    JobSpec second = first;
    second.resume = resume;
    second.tag = resume != 0 ? "first" : "other";
    const JobResult r = runJob(second);
    EXPECT_NE(r.error, 0);
    EXPECT_TRUE(startsWith(r.message, testing::expectedText(diag::Msg::kCreateFileFailed,
                                                            first.path.c_str(), r.error)))
        << r.message;
  }
  HttpWait(running);
  const char* text = nullptr;
  EXPECT_EQ(HttpGetLastError(running, &text), 0) << text;
  HttpDeleteDownloadObj(running);
  EXPECT_TRUE(sameAsServed(first.path, kSeed, kSize));
}

}  // namespace
}  // namespace zebnet::faults
