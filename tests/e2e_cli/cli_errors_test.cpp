// What a user sees when a download fails, through the zebget binary: one English
// line naming what happened and where, an exit status for the kind of failure,
// the library's Chinese message only on request, and never a password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "exit_codes.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint64_t kSize = 1 << 20;

class CliErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    server_.addFile("/f.bin", kSize, 5);
  }

  ChildResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    ChildOptions options;
    options.cwd = dir_.path();
    options.env = std::move(env);
    return runZebget(args, options);
  }

  [[nodiscard]] std::string hostPort(const httpd::TestServer& s) const {
    return "127.0.0.1:" + std::to_string(s.port());
  }

  httpd::TestServer server_;
  TempDir dir_;
};

[[nodiscard]] bool isAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

TEST_F(CliErrors, NotFoundIsOneEnglishLineWithItsExitCode) {
  server_.setFaults("/f.bin", httpd::Faults{.status = 404});
  const std::string line =
      "zebget: download failed: 404 Not Found from " + hostPort(server_) + "\n";
  const ChildResult plain = run({server_.url("/f.bin")});
  EXPECT_EQ(plain.exitCode, 8);
  EXPECT_EQ(plain.err, line);
  EXPECT_TRUE(isAscii(plain.err)) << plain.err;
  EXPECT_FALSE(fileExists(dir_.file("f.bin")));
  // The same under the C locale and with -q: errors are what -q keeps.
  const ChildResult c = run({server_.url("/f.bin")}, {"LC_ALL=C"});
  EXPECT_EQ(c.exitCode, 8);
  EXPECT_EQ(c.err, line);
  const ChildResult quiet = run({"-q", server_.url("/f.bin")});
  EXPECT_EQ(quiet.exitCode, 8);
  EXPECT_EQ(quiet.err, line);
  // -v adds the library's message.
  const ChildResult verbose = run({"-v", server_.url("/f.bin")});
  EXPECT_EQ(verbose.exitCode, 8);
  EXPECT_NE(verbose.err.find(line), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("zebget: library message: 第1连接的第1个url返回码为404(错误码: -7)"),
            std::string::npos)
      << verbose.err;
}

TEST_F(CliErrors, EveryMirrorFailingGivesALinePerMirror) {
  httpd::TestServer second;
  second.addFile("/f.bin", kSize, 5);
  server_.setFaults("/f.bin", httpd::Faults{.status = 404});
  second.setFaults("/f.bin", httpd::Faults{.status = 410});
  const ChildResult r = run({"-o", "m.bin", server_.url("/f.bin"), second.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_EQ(r.err,
            "zebget: download failed: every mirror failed\n"
            "zebget:   mirror 1 (" +
                hostPort(server_) +
                "): 404 Not Found\n"
                "zebget:   mirror 2 (" +
                hostPort(second) + "): 410 Gone\n");
}

TEST_F(CliErrors, APasswordInAUrlIsNeverPrinted) {
  const std::string secret = "s3cretPw";
  const std::string authority = "zuser:" + secret + "@" + hostPort(server_);
  const std::string masked = "http://zuser:***@" + hostPort(server_) + "/f.bin";

  const ChildResult ok = run({"-v", "--json", "-o", "ok.bin", "http://" + authority + "/f.bin"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_NE(ok.err.find(masked), std::string::npos) << ok.err;
  const auto json = parseJson(ok.out);
  ASSERT_TRUE(json.has_value()) << ok.out;
  EXPECT_EQ((*json)["urls"].array.at(0).string, masked);

  const ChildResult failed =
      run({"-v", "--json", "-o", "gone.bin", "http://" + authority + "/missing.bin"});
  EXPECT_NE(failed.exitCode, 0);
  const ChildResult plain = run({"-o", "gone.bin", "http://" + authority + "/missing.bin"});
  EXPECT_NE(plain.exitCode, 0);
  const ChildResult usage = run({"http://zuser:" + secret + "@127.0.0.1:99999/f.bin"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.err.find("http://zuser:***@127.0.0.1:99999/f.bin"), std::string::npos)
      << usage.err;

  for (const ChildResult* r : {&ok, &failed, &plain, &usage}) {
    EXPECT_EQ(r->out.find(secret), std::string::npos) << r->out;
    EXPECT_EQ(r->err.find(secret), std::string::npos) << r->err;
  }
}

TEST_F(CliErrors, DefaultUserAgentIsZebgetAndItsVersion) {
  const ChildResult r = run({"-n", "1", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto log = server_.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().header("User-Agent"), std::string("zebget/") + ZEBGET_VERSION);
}

TEST(CliExitCodes, HelpManPageAndReadmeListEveryCode) {
  const ChildResult help = runZebget({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  const std::string man = readFile(ZEBGET_MAN_PAGE);
  const std::string readme = readFile(ZEBNET_SOURCE_DIR "/README.md");
  for (const zebget::ExitCodeInfo& e : zebget::kExitCodes) {
    SCOPED_TRACE(e.code);
    EXPECT_NE(help.out.find(std::string(e.meaning)), std::string::npos) << help.out;
    const std::string code = std::to_string(e.code);
    EXPECT_NE(man.find(".B " + code + "\n" + std::string(e.meaning) + "\n"), std::string::npos);
    EXPECT_NE(readme.find("| " + code + " | " + std::string(e.meaning) + " |"), std::string::npos);
  }
  for (const char* interrupted : {"129", "130", "143"}) {
    EXPECT_NE(help.out.find(interrupted), std::string::npos);
    EXPECT_NE(man.find(interrupted), std::string::npos);
    EXPECT_NE(readme.find(interrupted), std::string::npos);
  }
}

}  // namespace
}  // namespace zebnet::cli_test
