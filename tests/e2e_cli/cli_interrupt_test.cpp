// Ctrl-C: the job is cancelled through the library, zebget exits 130, and the
// download, with or without -c, stays in NAME.part with a resume record that
// the same command continues from and renames to NAME at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

// The requests a server saw, one per line, for failure messages.
std::string describe(const std::vector<httpd::RequestRecord>& log) {
  std::string text;
  for (const auto& r : log) {
    text += "  #" + std::to_string(r.connectionId) + " " + r.method + " " + r.target;
    if (r.hasRange) {
      text += " bytes=" + std::to_string(r.rangeStart) + "-" +
              (r.rangeEnd >= 0 ? std::to_string(r.rangeEnd) : std::string());
    }
    text += "\n";
  }
  return text;
}

constexpr uint32_t kSeed = 23;
constexpr uint64_t kSize = 16 << 20;
// Slow enough that the interrupt lands in the middle of the transfer.
constexpr uint64_t kRate = 1 << 20;
constexpr uint64_t kInterruptAfter = 512 << 10;

class CliInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    server_.addFile("/big.bin", kSize, kSeed);
    server_.setFaults("/big.bin", httpd::Faults{.rateLimit = kRate});
  }

  ChildResult runInterrupted(const std::vector<std::string>& args) {
    ChildOptions options;
    options.cwd = dir_.path();
    const uint64_t sentBefore = server_.bodyBytesSent();
    options.interruptWhen = [this, sentBefore] {
      return server_.bodyBytesSent() - sentBefore >= kInterruptAfter;
    };
    return runZebget(args, options);
  }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliInterrupt, SigintExits130AndKeepsThePartFileOnly) {
  const ChildResult r = runInterrupted({server_.url("/big.bin")});
  ASSERT_TRUE(r.interrupted);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"big.bin.part"});
  EXPECT_NE(r.err.find("interrupted; big.bin.part is kept with a resume record: run the same "
                       "command to resume"),
            std::string::npos)
      << r.err;
}

// With and without -c (the default): the same command continues the part
// file from its record, asking only for ranges past what it has.
TEST_F(CliInterrupt, TheSameCommandContinuesThePartFileAndRenamesItAtTheEnd) {
  const std::string md5 = httpd::toHex(httpd::md5Of(kSeed, kSize));
  for (const bool withContinue : {false, true}) {
    SCOPED_TRACE(withContinue ? "-c" : "without -c");
    std::filesystem::remove(dir_.file("big.bin"));
    server_.setFaults("/big.bin", httpd::Faults{.rateLimit = kRate});
    std::vector<std::string> command = {
        "-v", "--md5", md5, "--tag", "t1", "--json", server_.url("/big.bin")};
    if (withContinue) command.insert(command.begin(), "-c");
    const ChildResult first = runInterrupted(command);
    ASSERT_TRUE(first.interrupted);
    ASSERT_EQ(first.exitCode, 130) << first.err;
    ASSERT_EQ(dir_.entries(), std::vector<std::string>{"big.bin.part"});
    EXPECT_NE(first.err.find("run the same command to resume"), std::string::npos) << first.err;
    const auto firstJson = parseJson(first.out);
    ASSERT_TRUE(firstJson.has_value()) << first.out;
    EXPECT_TRUE((*firstJson)["interrupted"].boolean);
    EXPECT_EQ((*firstJson)["error_name"].string, "ZN_ERR_CANCELLED");

    server_.clearFaults();
    server_.clearLog();
    ChildOptions options;
    options.cwd = dir_.path();
    options.timeoutSeconds = 60;
    const ChildResult second = runZebget(command, options);
    ASSERT_EQ(second.exitCode, 0) << first.err << "---\n"
                                  << second.err << describe(server_.log())
                                  << server_.bodyBytesSent();
    EXPECT_NE(second.err.find("resuming big.bin at "), std::string::npos) << second.err;
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(md5OfFile(dir_.file("big.bin")), md5);
    const auto json = parseJson(second.out);
    ASSERT_TRUE(json.has_value()) << second.out;
    EXPECT_GT((*json)["resumed_length"].number, 0);
    // Every request of the resumed run asks for a range: nothing starts over at 0.
    const auto log = server_.log();
    ASSERT_FALSE(log.empty());
    for (const auto& request : log) {
      EXPECT_TRUE(request.hasRange);
      EXPECT_GT(request.rangeStart, 0u);
    }
  }
}

TEST_F(CliInterrupt, ADifferentTagStartsOver) {
  const ChildResult first = runInterrupted({"--tag", "one", server_.url("/big.bin")});
  ASSERT_EQ(first.exitCode, 130) << first.err;
  ASSERT_TRUE(fileExists(dir_.file("big.bin.part")));
  server_.clearFaults();
  ChildOptions options;
  options.cwd = dir_.path();
  options.timeoutSeconds = 60;
  const ChildResult second = runZebget({"-c", "--tag", "two", server_.url("/big.bin")}, options);
  ASSERT_EQ(second.exitCode, 0) << first.err << "---\n"
                                << second.err << describe(server_.log()) << server_.bodyBytesSent();
  EXPECT_NE(second.err.find("big.bin.part has no usable resume record"), std::string::npos)
      << second.err;
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(md5OfFile(dir_.file("big.bin")), httpd::toHex(httpd::md5Of(kSeed, kSize)));
}

// Where the library keeps no record, an interrupted download says that it
// cannot be continued instead of promising a resume.
TEST_F(CliInterrupt, WithoutARecordItSaysTheDownloadCannotBeContinued) {
  struct Case {
    const char* name;
    const char* path;
    uint64_t size;
    httpd::Faults faults;
    uint64_t interruptAfter;
    const char* reason;
  };
  const Case kCases[] = {
      {"under 8192 bytes", "/small.bin", 6000, httpd::Faults{.rateLimit = 1000}, 1500,
       "a file under 8192 bytes keeps no resume record"},
      {"single stream", "/single.bin", kSize,
       httpd::Faults{.ignoreRange = true, .rateLimit = kRate}, kInterruptAfter,
       "the server sent it as a single stream (no byte ranges)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    server_.addFile(c.path, c.size, kSeed);
    server_.setFaults(c.path, c.faults);
    ChildOptions options;
    options.cwd = dir.path();
    server_.clearLog();
    const uint64_t sentBefore = server_.bodyBytesSent();
    // Once the request has arrived: bytes still counted for an earlier
    // case's closed connection must not interrupt zebget before it runs.
    options.interruptWhen = [&] {
      return !server_.log().empty() && server_.bodyBytesSent() - sentBefore >= c.interruptAfter;
    };
    const ChildResult r = runZebget({server_.url(c.path)}, options);
    ASSERT_TRUE(r.interrupted) << r.err;
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted; the download cannot be continued: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was kept"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("run the same command"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.entries().empty());
  }
}

}  // namespace
}  // namespace zebnet::cli_test
