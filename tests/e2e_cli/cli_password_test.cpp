// Credentials: the 401 lines name -u and --netrc and tell a refused password
// from a missing one; -u USER asks for the password on the terminal, without
// echo, and is refused without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint64_t kSize = 64 << 10;

// gtest builds a new fixture object for each test, so every test starts with its own server, an
// empty folder and a request log that holds only its own requests.
class CliPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.addFile("/f.bin", kSize, 11);
    server_.setFaults("/f.bin", httpd::Faults{.requireBasicAuth = "alice:s3cret"});
  }

  // The options are taken by value and their cwd is always overwritten, so a caller sets only the
  // terminal fields and the download lands in dir_.
  ChildResult run(const std::vector<std::string>& args, ChildOptions options = {}) {
    options.cwd = dir_.path();
    return runZebget(args, options);
  }

  [[nodiscard]] std::string hostPort() const {
    return "127.0.0.1:" + std::to_string(server_.port());
  }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliPassword, A401NamesTheOptionsAndTellsMissingFromRefused) {
  // An empty args list sends no credentials at all; the second case sends a well-formed pair whose
  // password differs from the s3cret set in SetUp.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } kCases[] = {
      {{}, "asks for a user name and password (give them with -u USER[:PASS] or --netrc)"},
      {{"-u", "alice:wrong"},
       "refused the user name and password (check those of -u, --netrc or the URL)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = c.args;
    args.push_back(server_.url("/f.bin"));
    const ChildResult r = run(args);
    EXPECT_EQ(r.exitCode, 8) << r.err;
    EXPECT_NE(r.err.find("zebget: download failed: " + hostPort() + " " + c.line),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("put them in the URL"), std::string::npos) << r.err;
    // This works because neither expected line contains the word "wrong"; a message worded with it
    // would fail here without leaking anything.
    EXPECT_EQ(r.err.find("wrong"), std::string::npos) << r.err;  // never the password
  }
  // Credentials in the URL count as sent too.
  const std::string withUser = "http://alice:wrong@" + hostPort() + "/f.bin";
  const ChildResult inUrl = run({withUser});
  EXPECT_NE(inUrl.err.find("refused the user name and password"), std::string::npos) << inUrl.err;
}

TEST_F(CliPassword, UserWithoutPasswordAsksOnTheTerminalWithoutEcho) {
  ChildOptions terminal;
  terminal.terminal = true;
  terminal.prompt = "Enter the password for alice: ";
  // The carriage return is what the Enter key sends on a terminal; it ends the typed line.
  terminal.answer = "s3cret\r";
  const ChildResult r = run({"-u", "alice", server_.url("/f.bin")}, terminal);
  // Asserted before the exit code, which says nothing about the prompt if the answer was never
  // typed. In the terminal tests the prompt and the error lines are both looked for in r.out.
  ASSERT_TRUE(r.answered) << r.out;
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // 11 is the seed given to addFile, so this compares all 65536 bytes with what the server
  // generates.
  EXPECT_EQ(readFile(dir_.file("f.bin")), httpd::contentOf(11, 0, kSize));
  // The prompt was shown; what was typed was not.
  EXPECT_NE(r.out.find("Enter the password for alice: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
}

TEST_F(CliPassword, ATypedWrongPasswordIsRefusedLikeAGivenOne) {
  ChildOptions terminal;
  terminal.terminal = true;
  terminal.prompt = "Enter the password for alice: ";
  terminal.answer = "nope\r";
  const ChildResult r = run({"-u", "alice", server_.url("/f.bin")}, terminal);
  ASSERT_TRUE(r.answered) << r.out;
  EXPECT_EQ(r.exitCode, 8) << r.out;
  EXPECT_NE(r.out.find("refused the user name and password"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("nope"), std::string::npos) << r.out;
}

TEST_F(CliPassword, UserWithoutPasswordIsRefusedWithoutATerminal) {
  const ChildResult r = run({"-u", "alice", "--json", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("--user needs USER:PASS when there is no terminal to ask for the password"),
            std::string::npos)
      << r.err;
  // The refusal has to come before any request and before any file is created, so both the log and
  // the folder are still empty.
  EXPECT_TRUE(server_.log().empty());
  EXPECT_TRUE(dir_.entries().empty());
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  EXPECT_EQ((*json)["error_kind"].string, "usage");
}

}  // namespace
}  // namespace zebnet::cli_test
