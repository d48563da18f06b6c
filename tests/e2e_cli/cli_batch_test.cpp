// zebget's options for several downloads, credentials, a proxy, an output
// folder and whole-job tries, through the binary against the local test server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "options.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

// 1048576 bytes; at the limit of 1 << 20 bytes per second used for the terminal test, a file takes
// about a second.
constexpr uint64_t kSize = 1 << 20;

// Unlike a fixture with a preset file, the server starts out empty: each test adds the paths it
// needs. Server and folder are new for every test.
class CliBatch : public ::testing::Test {
 protected:
  ChildResult run(const std::vector<std::string>& args, ChildOptions options = {}) {
    options.cwd = dir_.path();
    return runZebget(args, options);
  }

  // The bytes the server gives for a file added with this seed and size. The two must match those
  // in addFile, or the comparison fails for a correct download.
  [[nodiscard]] static std::string served(uint32_t seed, uint64_t size = kSize) {
    return httpd::contentOf(seed, 0, size);
  }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliBatch, AListOfThreeFilesTwoAtOnceArrivesByteExact) {
  // A second source for b.bin, with the same seed and size so that both hold the same bytes. The
  // two URLs share one list line and count as one download, hence three in the summary and not
  // four.
  httpd::TestServer mirror;
  server_.addFile("/a.bin", kSize, 1);
  server_.addFile("/b.bin", kSize + 17, 2);
  mirror.addFile("/b.bin", kSize + 17, 2);
  server_.addFile("/c.bin", 5000, 3);
  // Besides the URLs, the list holds what a reader must cope with: a comment, an empty line,
  // leading spaces, a tab between two URLs and a Windows line end.
  writeFile(dir_.file("list.txt"), "# three files\n" + server_.url("/a.bin") + "\n\n  " +
                                       server_.url("/b.bin") + "\t" + mirror.url("/b.bin") +
                                       "\r\n" + server_.url("/c.bin") + "\n");
  // Neither got nor got/here exists yet, so the run must create both.
  const ChildResult r = run({"-i", "list.txt", "-j", "2", "-P", "got/here"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(dir_.file("got/here/a.bin")), served(1));
  EXPECT_EQ(readFile(dir_.file("got/here/b.bin")), served(2, kSize + 17));
  EXPECT_EQ(readFile(dir_.file("got/here/c.bin")), served(3, 5000));
  EXPECT_NE(r.err.find("zebget: 3 downloads: 3 saved, 0 failed"), std::string::npos) << r.err;
}

// The order is a.bin from the command line, then b.bin and c.bin from the list. With -j 3 all may
// run at once, so the finishing order can differ. The one failure gives the exit code, 8 for the
// 404, and doesn't stop the others from being saved.
TEST_F(CliBatch, TheExitStatusIsTheFirstFailureInListOrder) {
  server_.addFile("/a.bin", 5000, 1);
  server_.addFile("/c.bin", 5000, 3);
  server_.setFaults("/b.bin", httpd::Faults{.status = 404});
  writeFile(dir_.file("list.txt"), server_.url("/b.bin") + "\n" + server_.url("/c.bin") + "\n");
  // The command line's URL is the first download.
  const ChildResult r = run({"-i", "list.txt", "-j", "3", server_.url("/a.bin")});
  EXPECT_EQ(r.exitCode, 8) << r.err;
  EXPECT_EQ(readFile(dir_.file("a.bin")), served(1, 5000));
  EXPECT_EQ(readFile(dir_.file("c.bin")), served(3, 5000));
  EXPECT_FALSE(fileExists(dir_.file("b.bin")));
  EXPECT_NE(r.err.find("3 downloads: 2 saved, 1 failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed       b.bin (exit 8)"), std::string::npos) << r.err;
}

// Two lists are tried: one whose lines lead to the same file name, one with a scheme that is
// refused. Each starts with a good URL, so a run that fetched while still reading would show up in
// the server's log, which is checked after both.
TEST_F(CliBatch, ABadListLineIsBadUsageBeforeAnyRequest) {
  server_.addFile("/a.bin", 5000, 1);
  writeFile(dir_.file("list.txt"),
            server_.url("/a.bin") + "\n" + server_.url("/a.bin") + "\n");  // the same name twice
  ChildResult r = run({"-i", "list.txt"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("list.txt line 1 and list.txt line 2 would both be saved as a.bin"),
            std::string::npos)
      << r.err;
  writeFile(dir_.file("list.txt"), server_.url("/a.bin") + "\nftp://x/y\n");
  r = run({"-i", "list.txt"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("list.txt line 2: URL 'ftp://x/y'"), std::string::npos) << r.err;
  EXPECT_TRUE(server_.log().empty());
  // The list is still the only entry: no partial or empty file was left for the good URL.
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"list.txt"});
}

TEST_F(CliBatch, OneLinePerDownloadIsRedrawnOnATerminal) {
  for (const char* path : {"/a.bin", "/b.bin"}) {
    server_.addFile(path, kSize, 4);
    // Slow enough for several redraws of both lines.
    server_.setFaults(path, httpd::Faults{.rateLimit = 1 << 20});
  }
  writeFile(dir_.file("list.txt"), server_.url("/a.bin") + "\n" + server_.url("/b.bin") + "\n");
  // On a terminal both streams arrive in r.out and r.err stays empty, so this test searches and
  // prints r.out alone.
  ChildOptions terminal;
  terminal.terminal = true;
  const ChildResult r = run({"-i", "list.txt", "-j", "2", "-n", "1"}, terminal);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Both downloads' lines in one block, the block redrawn by moving up two lines.
  EXPECT_NE(r.out.find("a.bin  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("b.bin  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\x1b[2A\r"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir_.file("a.bin")), served(4));
  EXPECT_EQ(readFile(dir_.file("b.bin")), served(4));
}

TEST_F(CliBatch, TriesRecoverFromA503) {
  server_.addFile("/f.bin", kSize, 5);
  // The fault applies to the first request only, so the second try succeeds. The output must
  // therefore announce try 2 of 3 and never try 3.
  server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.status = 503});
  const ChildResult r = run({"--tries", "3", "--retry-wait", "0.1", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(dir_.file("f.bin")), served(5));
  EXPECT_NE(r.err.find("retrying in 0.1 s (try 2 of 3)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("try 3 of 3"), std::string::npos) << r.err;
}

// A 404 is final, so the job fails at once although three tries are allowed.
TEST_F(CliBatch, TriesLeaveA404Alone) {
  server_.setFaults("/f.bin", httpd::Faults{.status = 404});
  const ChildResult r = run({"--tries", "3", "--retry-wait", "0", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 8) << r.err;
  EXPECT_EQ(r.err.find("retrying"), std::string::npos) << r.err;
  const auto log = server_.log();
  // Without this check an empty log would let the loop below pass without testing anything.
  ASSERT_FALSE(log.empty());
  for (const auto& request : log) EXPECT_EQ(request.requestNumber, 1u);  // one job's request
}

// The password contains a colon, a space and an at sign. With -u only the first colon separates it
// from the user name; in the netrc file the space calls for quotes.
TEST_F(CliBatch, UserAndNetrcCredentialsReachTheServerAndAreNeverShown) {
  constexpr const char* kPassword = "s3cr:et p@ss";
  server_.addFile("/f.bin", kSize, 6);
  server_.setFaults("/f.bin", httpd::Faults{.requireBasicAuth = std::string("bob:") + kPassword});
  // The knob bites: without credentials the job fails.
  ChildResult r = run({"-q", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 8) << r.err;

  // The entry for another machine comes first and must be passed over. The matching one is spread
  // over several lines, which the format allows.
  writeFile(dir_.file("netrc"),
            "# test\nmachine other login x password y\nmachine 127.0.0.1\n  login bob\n"
            "  password \"s3cr:et p@ss\"\n");
  ::chmod(dir_.file("netrc").c_str(), 0600);
  // --netrc takes no path and looks in the home folder, so the same text is stored there under the
  // usual name. Mode 0600 on both files keeps them from being readable by others.
  writeFile(dir_.file(".netrc"), readFile(dir_.file("netrc")));
  ::chmod(dir_.file(".netrc").c_str(), 0600);
  ChildOptions home;
  // Replaces HOME for the child alone; the test process keeps its own.
  home.env = {"HOME=" + dir_.path()};
  struct Case {
    std::vector<std::string> args;
    ChildOptions options;
  };
  const Case kCases[] = {
      {{"-u", std::string("bob:") + kPassword}, {}},
      {{"--netrc-file", "netrc"}, {}},
      {{"--netrc"}, home},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = c.args;
    // -v and --json make both streams carry text, so the searches below have something to find.
    // The fixed output name is removed after each round, because an existing file would be
    // refused.
    for (const char* a : {"-v", "--json", "-o", "got.bin"}) args.emplace_back(a);
    args.push_back(server_.url("/f.bin"));
    r = run(args, c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir_.file("got.bin")), served(6));
    // Searching for the first few characters also catches a password that is cut short or encoded
    // after them.
    EXPECT_EQ(r.err.find("s3cr"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("s3cr"), std::string::npos) << r.out;
    ::unlink(dir_.file("got.bin").c_str());
  }
}

// Mode 0644 lets the group and others read the file. That earns a warning only: the credentials
// are still used and the run ends with 0.
TEST_F(CliBatch, AnOpenNetrcIsWarnedAbout) {
  server_.addFile("/f.bin", 5000, 1);
  writeFile(dir_.file("netrc"), "default login a password b\n");
  ::chmod(dir_.file("netrc").c_str(), 0644);
  const ChildResult r = run({"--netrc-file", "netrc", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("netrc holds passwords and others may read it"), std::string::npos) << r.err;
}

TEST_F(CliBatch, AMissingNetrcFileIsNamedBeforeAnyRequest) {
  server_.addFile("/f.bin", 5000, 1);
  const ChildResult r = run({"--netrc-file", "missing.rc", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  // The message names the option, the path as typed and the system's own reason, so a mistyped
  // path can be recognised.
  EXPECT_NE(r.err.find("cannot read --netrc-file 'missing.rc': No such file or directory"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fileExists(dir_.file("f.bin")));
}

// The .invalid domain is reserved and never resolves, so the download can only succeed if the
// proxy is asked to fetch it.
TEST_F(CliBatch, ProxyCarriesTheRequests) {
  // The test server as a forward proxy: the request line names the whole URL,
  // whose host does not even exist.
  server_.addFile("/f.bin", kSize, 7);
  // An environment that exempts every host: --proxy still carries the requests.
  ChildOptions exempt;
  // Both spellings are set, since programs differ in which one they read.
  exempt.env = {"no_proxy=*", "NO_PROXY=*"};
  const ChildResult r = run({"--proxy", server_.url(""), "http://files.invalid/f.bin"}, exempt);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(dir_.file("f.bin")), served(7));
  const auto log = server_.log();
  ASSERT_FALSE(log.empty());
  for (const auto& request : log) EXPECT_EQ(request.target, "http://files.invalid/f.bin");

  // A failure through the proxy names it.
  server_.setFaults("/f.bin", httpd::Faults{.status = 404});
  // f.bin exists from the first half, so this run needs another output name. With -q the error
  // line must be all of stderr, which is why it is compared whole; port 80 is HTTP's default, as
  // the URL has none.
  const ChildResult failed =
      run({"-q", "--proxy", server_.url(""), "-o", "g.bin", "http://files.invalid/f.bin"}, exempt);
  EXPECT_EQ(failed.exitCode, 8);
  EXPECT_EQ(failed.err,
            "zebget: download failed: 404 Not Found from files.invalid:80 through proxy " +
                server_.url("") + "\n");
}

TEST_F(CliBatch, OutputDirIsCreatedAndTakesARelativeOutput) {
  server_.addFile("/f.bin", 5000, 8);
  const ChildResult r = run({"-P", "x/y", "-o", "z/g.bin", server_.url("/f.bin")});
  // A relative -o lands inside the folder, which is made with -o's own folders.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(dir_.file("x/y/z/g.bin")), served(8, 5000));
  // The folder x/y is there already from the first run, so creating it again must not be an error.
  const ChildResult ok = run({"-P", "x/y", "-o", "g.bin", server_.url("/f.bin")});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(readFile(dir_.file("x/y/g.bin")), served(8, 5000));
}

// The completion files name every long option, as the help and the man page do.
TEST(CliCompletion, NamesEveryLongOption) {
  const std::string man = ZEBGET_MAN_PAGE;
  // Cuts the man page's own name off its path: a page at /a/b.1 leads to /a/completion/.
  const std::string folder = man.substr(0, man.rfind('/')) + "/completion/";
  for (const char* file : {"zebget.bash", "_zebget"}) {
    SCOPED_TRACE(file);
    const std::string text = readFile(folder + file);
    ASSERT_FALSE(text.empty());
    // The names come from the program's own option list, so a new option fails here until both
    // completion files have it.
    for (const auto& name : zebget::longOptionNames()) {
      SCOPED_TRACE(name);
      const std::string option = "--" + name;
      bool found = false;
      // Whole names only: --netrc must not be found inside --netrc-file.
      for (size_t at = text.find(option); at != std::string::npos && !found;
           at = text.find(option, at + 1)) {
        // For --netrc found inside --netrc-file, the character at end is '-', so the match is
        // rejected and the search moves on. A space, a quote, '=' or the end of the text completes
        // the name.
        const size_t end = at + option.size();
        found = end == text.size() ||
                !(std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-');
      }
      EXPECT_TRUE(found);
    }
  }
}

}  // namespace
}  // namespace zebnet::cli_test
