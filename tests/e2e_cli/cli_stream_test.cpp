// zebget -o -: the file on standard output, in order, over several
// connections; what a closed pipe, a full device and a digest do; the usage
// errors; and the memory of a stream into a reader slower than the network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/md5.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint32_t kSeed = 27;
constexpr uint64_t kSize = 6u << 20;

struct Spawned {
  int exitCode = -1;  // -1: killed by a signal
  int termSignal = 0;
  long maxRssKiB = 0;
  std::string err;
};

// zebget with its standard output on `out` (-1: a pipe handed to `reader`,
// which reads what it wants and closes it); stderr is collected.
Spawned spawnZebget(const std::vector<std::string>& args, int out,
                    const std::function<void(int)>& reader, const std::string& cwd) {
  int pipeFds[2] = {-1, -1};
  if (out < 0 && ::pipe(pipeFds) != 0) return {};
  char errName[] = "/tmp/zebget-stream-err-XXXXXX";
  const int errFd = ::mkstemp(errName);
  std::vector<std::string> argv = {ZEBGET_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out >= 0 ? out : pipeFds[1], STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    if (out < 0) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  if (out < 0) {
    ::close(pipeFds[1]);
    reader(pipeFds[0]);
    ::close(pipeFds[0]);
  }
  int status = 0;
  rusage usage{};
  Spawned s;
  if (::wait4(pid, &status, 0, &usage) == pid) {
    if (WIFEXITED(status)) s.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.termSignal = WTERMSIG(status);
    s.maxRssKiB = usage.ru_maxrss;
  }
  s.err = readFile(errName);
  ::close(errFd);
  ::unlink(errName);
  return s;
}

class CliStream : public ::testing::Test {
 protected:
  void SetUp() override { server_.addFile("/f.bin", kSize, kSeed); }

  ChildResult run(const std::vector<std::string>& args) {
    ChildOptions options;
    options.cwd = dir_.path();
    return runZebget(args, options);
  }
  [[nodiscard]] static std::string md5Hex(uint64_t size = kSize) {
    return httpd::toHex(httpd::md5Of(kSeed, size));
  }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliStream, WritesTheFileInOrderAndMakesNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
  };
  const Case kCases[] = {
      {"ten connections", {"-n", "10"}, 0},
      {"a small window", {"-n", "10", "--window", "1M"}, 0},
      {"one connection", {"-n", "1"}, 0},
      {"an output folder, which a stream does not use", {"-P", "sub/dir"}, 0},
      {"md5 right", {"--md5", md5Hex()}, 0},
      {"sha256 wrong", {"--checksum", "sha256=" + std::string(64, '0')}, 7},
      {"md5 wrong", {"--md5", std::string(32, 'a')}, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "-", server_.url("/f.bin")});
    const ChildResult r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // The data is written whole, also when its digest then fails.
    ASSERT_EQ(r.out.size(), kSize) << r.err;
    EXPECT_TRUE(r.out == httpd::contentOf(kSeed, 0, kSize));
    EXPECT_TRUE(dir_.entries().empty());
    if (c.exitCode == 0) {
      EXPECT_NE(r.err.find("zebget: wrote 6291456 bytes to standard output"), std::string::npos)
          << r.err;
    }
  }
}

TEST_F(CliStream, ServerWithoutRangesStreamsAlone) {
  server_.setFaults("/f.bin", httpd::Faults{.ignoreRange = true});
  const ChildResult r = run({"-n", "8", "-o", "-", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == httpd::contentOf(kSeed, 0, kSize));
}

TEST_F(CliStream, UsageErrors) {
  writeFile(dir_.file("list"), server_.url("/f.bin") + "\n");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::string url = server_.url("/f.bin");
  const Case kCases[] = {
      {{"-o", "-", "-c", url}, "-o - cannot be used with --continue"},
      {{"-o", "-", "--force", url}, "-o - cannot be used with --force"},
      {{"-o", "-", "-i", "list"}, "-o - cannot be used with --input-file"},
      {{"-o", "-", "-i", "list", "-j", "2"}, "-o - cannot be used with --input-file"},
      {{"-o", "-", "-j", "2", url}, "-o - cannot be used with --jobs above 1"},
      {{"-o", "-", "--json", url}, "-o - cannot be used with --json"},
      {{"-o", "-", "--tries", "2", url}, "-o - cannot be used with --tries above 1"},
      {{"--window", "8M", url}, "--window needs -o -"},
      {{"-o", "-", "--window", "100k", url}, "--window must be a size of at least 1M"},
      {{"-o", "-", "--window", "lots", url}, "--window must be a size"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    const ChildResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Nothing on standard output but, with --json, the report of the refusal.
    const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    if (json) {
      EXPECT_NE(r.out.find("\"error_kind\":\"usage\""), std::string::npos) << r.out;
    } else {
      EXPECT_TRUE(r.out.empty());
    }
  }
  EXPECT_TRUE(server_.log().empty());
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"list"});
}

TEST_F(CliStream, InterruptSaysHowMuchWasWritten) {
  server_.setFaults("/f.bin", httpd::Faults{.rateLimit = 1 << 20});
  ChildOptions options;
  options.cwd = dir_.path();
  options.interruptWhen = [this] { return server_.bodyBytesSent() > (512u << 10); };
  const ChildResult r = runZebget({"-n", "2", "-o", "-", server_.url("/f.bin")}, options);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_LT(r.out.size(), kSize);
  EXPECT_TRUE(r.out == httpd::contentOf(kSeed, 0, r.out.size()));
  EXPECT_NE(r.err.find("zebget: interrupted after " + std::to_string(r.out.size()) +
                       " bytes written to standard output"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(dir_.entries().empty());
}

// A reader that has what it wants and closes the pipe ends zebget at once
// and quietly, with the status of a process SIGPIPE ended.
TEST_F(CliStream, ClosedPipeEndsQuietly) {
  server_.addFile("/big.bin", 256u << 20, kSeed);
  std::string head;
  const Spawned s = spawnZebget(
      {"-n", "5", "-o", "-", server_.url("/big.bin")}, -1,
      [&](int fd) {
        char buffer[100];
        size_t got = 0;
        while (got < sizeof buffer) {
          const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        head.assign(buffer, got);
      },
      dir_.path());
  EXPECT_EQ(s.exitCode, 128 + SIGPIPE);
  EXPECT_EQ(s.err, "");
  EXPECT_TRUE(head == httpd::contentOf(kSeed, 0, 100));
  // Ended long before the whole file went out.
  EXPECT_LT(server_.bodyBytesSent(), uint64_t{256} << 20);
}

TEST_F(CliStream, FullDeviceIsALocalFileFailure) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const Spawned s = spawnZebget({"-o", "-", server_.url("/f.bin")}, full, {}, dir_.path());
  ::close(full);
  EXPECT_EQ(s.exitCode, 3) << s.err;
  EXPECT_NE(s.err.find("zebget: cannot write to standard output: No space left on device"),
            std::string::npos)
      << s.err;
  EXPECT_TRUE(dir_.entries().empty());
}

// A reader slower than the network, and a front connection that stalls,
// hold the other connections: zebget's peak memory stays near its window
// however long the file, never near the file.
TEST_F(CliStream, SlowReaderKeepsMemoryBounded) {
  constexpr uint64_t kBig = 128u << 20;
  server_.addFile("/big.bin", kBig, kSeed);
  // The connection at the front stalls for a while: without the window the
  // others would bring the rest of the file into memory meanwhile.
  server_.setFaultsForRequest("/big.bin", 1,
                              httpd::Faults{.stallMs = 3000, .stallAfterBytes = 256 * 1024});
  uint64_t read = 0;
  httpd::Md5 md5;
  const Spawned s = spawnZebget(
      {"-q", "-n", "10", "--window", "4M", "-o", "-", server_.url("/big.bin")}, -1,
      [&](int fd) {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
          const ssize_t n = ::read(fd, buffer.data(), buffer.size());
          if (n <= 0) break;
          md5.update(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(n));
          read += static_cast<uint64_t>(n);
          // A pipe hands over 64 KiB at most: 64 MiB/s at most, slower than loopback.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      dir_.path());
  EXPECT_EQ(s.exitCode, 0) << s.err;
  EXPECT_EQ(read, kBig);
  EXPECT_EQ(httpd::toHex(md5.finish()), md5Hex(kBig));
  // The window (4 MiB) plus the program, the library and its connections'
  // buffers, generously: far below the file's 128 MiB.  A sanitizer's
  // shadow memory and quarantine would be measured instead: not there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "peak RSS " << s.maxRssKiB << " KiB is a sanitizer's, not zebget's";
#else
  EXPECT_LT(s.maxRssKiB, 64 * 1024) << "peak RSS " << s.maxRssKiB << " KiB";
#endif
}

}  // namespace
}  // namespace zebnet::cli_test
