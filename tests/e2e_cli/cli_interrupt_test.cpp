// Ctrl-C: the job is cancelled through the library, zebget exits 130, and with -c
// the partial file keeps a resume record that the same command continues from.
#include <gtest/gtest.h>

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
    options.interruptWhen = [this] { return server_.bodyBytesSent() >= kInterruptAfter; };
    return runZebget(args, options);
  }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliInterrupt, SigintWithoutContinueExits130AndRemovesTheFile) {
  const ChildResult r = runInterrupted({server_.url("/big.bin")});
  ASSERT_TRUE(r.interrupted);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_FALSE(fileExists(dir_.file("big.bin")));
  EXPECT_NE(r.err.find("interrupted; the partial file was removed"), std::string::npos) << r.err;
}

TEST_F(CliInterrupt, SigintWithContinueKeepsAFileTheSameCommandResumes) {
  const std::string md5 = httpd::toHex(httpd::md5Of(kSeed, kSize));
  const std::vector<std::string> command = {"-c",    "-v", "--md5",  md5,
                                            "--tag", "t1", "--json", server_.url("/big.bin")};
  const ChildResult first = runInterrupted(command);
  ASSERT_TRUE(first.interrupted);
  ASSERT_EQ(first.exitCode, 130) << first.err;
  ASSERT_TRUE(fileExists(dir_.file("big.bin")));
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
                                << second.err << describe(server_.log()) << server_.bodyBytesSent();
  EXPECT_NE(second.err.find("resuming big.bin at "), std::string::npos) << second.err;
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

TEST_F(CliInterrupt, ADifferentTagStartsOver) {
  const ChildResult first = runInterrupted({"-c", "--tag", "one", server_.url("/big.bin")});
  ASSERT_EQ(first.exitCode, 130) << first.err;
  ASSERT_TRUE(fileExists(dir_.file("big.bin")));
  server_.clearFaults();
  ChildOptions options;
  options.cwd = dir_.path();
  options.timeoutSeconds = 60;
  const ChildResult second = runZebget({"-c", "--tag", "two", server_.url("/big.bin")}, options);
  ASSERT_EQ(second.exitCode, 0) << first.err << "---\n"
                                << second.err << describe(server_.log()) << server_.bodyBytesSent();
  EXPECT_NE(second.err.find("has no usable resume record"), std::string::npos) << second.err;
  EXPECT_EQ(md5OfFile(dir_.file("big.bin")), httpd::toHex(httpd::md5Of(kSeed, kSize)));
}

}  // namespace
}  // namespace zebnet::cli_test
