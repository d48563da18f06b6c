// The flags people type from habit with curl and wget: every argument form
// and every refusal, on the option parser; then what each does, through the
// binary against the local test server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "options.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

using zebget::Options;
using zebget::ParseResult;

// Two layers are tested here. The parser tests hand argument lists to zebget::parseArguments in
// process and look either at the Options that come back or at the error text. The CliHabits tests
// start the binary as a child process in an empty temporary folder, let it fetch from a TestServer
// the test has set up, and judge the exit code, both output streams and the files left behind. A
// server path has to be given its file or its faults before the child runs. kUrl feeds the parser
// tests alone; the child runs take their address from server_.url().
constexpr std::string_view kUrl = "http://127.0.0.1:8080/f.bin";

// Takes the vector by value so that a braced list can be written at the call. The vector is gone
// when the result is read, but its views point at string literals, which outlive it.
ParseResult parse(std::vector<std::string_view> args) { return zebget::parseArguments(args); }

// Each row pairs a command line with a check of just the field it is about, so a new form needs
// one new row. Short and long spellings get separate rows.
TEST(HabitOptions, EveryFormIsReadAsItsOwnerMeansIt) {
  struct Case {
    std::vector<std::string_view> args;
    std::function<void(const Options&)> check;
  };
  // Some rows matter as pairs. -O before and after -o x.bin must both give x.bin, so a later -O
  // may not clear the name. Seconds become milliseconds: 2.5 gives 2500 and 0.001 gives 1. A plain
  // URL shows the defaults, 0 for the time limit and 10000 for the progress interval.
  const Case kCases[] = {
      {{"-O", kUrl}, [](const Options& o) { EXPECT_TRUE(o.output.empty()); }},
      {{"--remote-name", kUrl}, [](const Options& o) { EXPECT_TRUE(o.output.empty()); }},
      {{"-O", "-o", "x.bin", kUrl}, [](const Options& o) { EXPECT_EQ(o.output, "x.bin"); }},
      {{"-o", "x.bin", "-O", kUrl}, [](const Options& o) { EXPECT_EQ(o.output, "x.bin"); }},
      {{"-C", "-", kUrl}, [](const Options& o) { EXPECT_TRUE(o.resume); }},
      {{"-C-", kUrl}, [](const Options& o) { EXPECT_TRUE(o.resume); }},
      {{"--continue-at=-", kUrl}, [](const Options& o) { EXPECT_TRUE(o.resume); }},
      {{"-L", kUrl}, [](const Options& o) { EXPECT_FALSE(o.quiet); }},
      {{"--location", kUrl}, [](const Options& o) { EXPECT_FALSE(o.quiet); }},
      {{"-s", kUrl}, [](const Options& o) { EXPECT_TRUE(o.quiet); }},
      {{"--silent", kUrl}, [](const Options& o) { EXPECT_TRUE(o.quiet); }},
      {{"-sS", kUrl}, [](const Options& o) { EXPECT_TRUE(o.quiet); }},
      {{"-sSL", "-O", kUrl}, [](const Options& o) { EXPECT_TRUE(o.quiet); }},
      {{"--show-error", kUrl}, [](const Options& o) { EXPECT_FALSE(o.quiet); }},
      {{"-m", "2.5", kUrl}, [](const Options& o) { EXPECT_EQ(o.maxTimeMs, 2500u); }},
      {{"-m30", kUrl}, [](const Options& o) { EXPECT_EQ(o.maxTimeMs, 30000u); }},
      {{"--max-time=0.001", kUrl}, [](const Options& o) { EXPECT_EQ(o.maxTimeMs, 1u); }},
      {{kUrl}, [](const Options& o) { EXPECT_EQ(o.maxTimeMs, 0u); }},
      {{"-e", "http://from.example/page", kUrl},
       [](const Options& o) {
         // Comparing the whole vector also proves that the option added one header and no more.
         EXPECT_EQ(o.headers, std::vector<std::string>{"Referer: http://from.example/page"});
       }},
      {{"--referer=http://r/", kUrl},
       [](const Options& o) {
         EXPECT_EQ(o.headers, std::vector<std::string>{"Referer: http://r/"});
       }},
      {{"-b", "a=1; b=2", kUrl},
       [](const Options& o) {
         EXPECT_EQ(o.headers, std::vector<std::string>{"Cookie: a=1; b=2"});
       }},
      {{"--cookie", "session=x", "-H", "X-A: 1", kUrl},
       [](const Options& o) {
         // Headers keep the order of the command line, whichever option they came from. The extra
         // parentheses stop the macro from splitting its arguments at the comma inside the braces.
         EXPECT_EQ(o.headers, (std::vector<std::string>{"Cookie: session=x", "X-A: 1"}));
       }},
      {{"--create-dirs", "-o", "a/b/c.bin", kUrl},
       [](const Options& o) { EXPECT_TRUE(o.createDirs); }},
      {{"--no-clobber", kUrl}, [](const Options& o) { EXPECT_TRUE(o.noClobber); }},
      {{"--progress-interval", "0", kUrl},
       [](const Options& o) { EXPECT_EQ(o.progressIntervalMs, 0u); }},
      {{"--progress-interval=2.5", kUrl},
       [](const Options& o) { EXPECT_EQ(o.progressIntervalMs, 2500u); }},
      {{kUrl}, [](const Options& o) { EXPECT_EQ(o.progressIntervalMs, 10000u); }},
      {{"-u", "alice", kUrl},
       [](const Options& o) {
         // Without a colon the value is a bare user name, so the password has to be asked for; the
         // next row, with alice:pw, must not ask.
         EXPECT_TRUE(o.askPassword);
         EXPECT_EQ(o.user, "alice");
       }},
      {{"-u", "alice:pw", kUrl}, [](const Options& o) { EXPECT_FALSE(o.askPassword); }},
      {{"127.0.0.1:8080/f.bin"},
       [](const Options& o) {
         EXPECT_EQ(o.urls, std::vector<std::string>{"http://127.0.0.1:8080/f.bin"});
         // The size is asserted first because notes[0] on an empty vector would be undefined. A
         // failure here leaves the lambda, not the whole test.
         ASSERT_EQ(o.notes.size(), 1u);
         EXPECT_NE(o.notes[0].find("has no scheme; taken as http://127.0.0.1:8080/f.bin"),
                   std::string::npos);
       }},
      {{"example.org/dir/f.iso"},
       [](const Options& o) {
         EXPECT_EQ(o.urls, std::vector<std::string>{"http://example.org/dir/f.iso"});
       }},
      {{"[::1]:81/f"},
       [](const Options& o) { EXPECT_EQ(o.urls, std::vector<std::string>{"http://[::1]:81/f"}); }},
      {{kUrl}, [](const Options& o) { EXPECT_TRUE(o.notes.empty()); }},
  };
  for (const Case& c : kCases) {
    std::string trace;
    for (const auto a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    const ParseResult r = parse(c.args);
    // An ASSERT, since the check is only meaningful on options that were parsed; a refused row
    // ends the test here and shows the parser's reason.
    ASSERT_TRUE(r.ok()) << r.error;
    c.check(r.options);
  }
}

TEST(HabitOptions, RefusalsSayWhy) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view errorPart;
  };
  // Some rows pin which reason is given. -L=1 is read letter by letter, so L passes and '=' is the
  // unknown option. With -L -m and no URL, the missing value is reported, not the missing URL. The
  // line break in the --referer row would otherwise end the header line and let "X: y" start
  // another.
  const Case kCases[] = {
      {{"-C", "100", kUrl}, "--continue-at takes only '-'"},
      {{"--continue-at=0", kUrl}, "it cannot start at another offset such as '0'"},
      {{"-C", "-", "--force", kUrl}, "--continue and --force exclude each other"},
      {{"-m", "0", kUrl}, "--max-time must be a number of seconds above 0"},
      {{"-m", "x", kUrl}, "--max-time must be"},
      {{"--max-time", "86401", kUrl}, "--max-time must be"},
      {{"-e", "", kUrl}, "--referer needs a URL"},
      {{"-e", "http://r/\r\nX: y", kUrl}, "--referer must not contain a control character"},
      {{"-b", "cookies.txt", kUrl}, "zebget does not read a cookie file"},
      {{"-b", "a=1\n", kUrl}, "--cookie must not contain a control character"},
      {{"--no-clobber", "--force", kUrl}, "--no-clobber and --force exclude each other"},
      {{"-o", "-", "-C", "-", kUrl}, "-o - cannot be used with --continue"},
      {{"--output=-", "--force", kUrl}, "-o - cannot be used with --force"},
      {{"-nc", kUrl}, "-nc is read as -n c; for wget's -nc write --no-clobber"},
      {{"--progress-interval", "-1", kUrl}, "--progress-interval must be a number of seconds"},
      {{"-L", "-m"}, "-m needs a value (S)"},
      {{"-O"}, "--remote-name needs a URL"},
      {{"--create-dirs"}, "--create-dirs needs a URL"},
      {{"-L=1", kUrl}, "unknown option '-='"},
      {{"--location=yes", kUrl}, "--location takes no value"},
      {{"not a url"}, "is not an http:// or https:// URL"},
      {{"ftp://h/f"}, "is not an http:// or https:// URL"},
      {{"h:99999/f"}, "has a port outside 1-65535"},
  };
  for (const Case& c : kCases) {
    std::string trace;
    for (const auto a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    const ParseResult r = parse(c.args);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
  }
}

TEST(HabitOptions, HelpFitsEightyColumns) {
  const std::string help = zebget::helpText();
  size_t start = 0;
  size_t lines = 0;
  while (start < help.size()) {
    // For a last line without a newline, end is npos. The length then exceeds what is left and
    // substr cuts it to the rest of the text.
    const size_t end = help.find('\n', start);
    const std::string line = help.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    ++lines;
    // Has to come before the next step: npos + 1 wraps to 0 and the loop would start again at the
    // top.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Keeps the loop from passing on an empty or truncated help text.
  EXPECT_GT(lines, 40u);
  // Wrapped, the words are all still there.
  EXPECT_NE(help.find("--no-clobber"), std::string::npos);
  // Pins where the text wraps. The option column takes 30 characters and "when" to "line" another
  // 50, so the first line fills the 80 exactly and the rest continues at the same indent of 30.
  EXPECT_NE(help.find("      --progress-interval S   when stderr is not a terminal, print a "
                      "status line\n                              (bytes, percent"),
            std::string::npos)
      << help;
}

// googletest builds a new fixture for each test, so no test sees another's files, faults or
// request log.
class CliHabits : public ::testing::Test {
 protected:
  // The options are a copy, so setting cwd does not touch the caller's. Relative output names, and
  // names taken from the URL, therefore land in dir_.
  ChildResult run(const std::vector<std::string>& args, ChildOptions options = {}) {
    options.cwd = dir_.path();
    return runZebget(args, options);
  }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliHabits, RefererAndCookieReachTheServer) {
  server_.addFile("/f.bin", 5000, 1);
  // -C - is given although there is nothing to resume; the run must still deliver the file from
  // its first byte.
  const ChildResult r = run(
      {"-sSLO", "-e", "http://from.example/", "-b", "a=1; b=2", "-C", "-", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;  // -s
  // The number given to addFile and the first argument of contentOf have to match, here 1, for the
  // expected bytes to be the served ones.
  EXPECT_EQ(readFile(dir_.file("f.bin")), httpd::contentOf(1, 0, 5000));
  const auto log = server_.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().header("Referer"), "http://from.example/");
  EXPECT_EQ(log.front().header("Cookie"), "a=1; b=2");
}

TEST_F(CliHabits, CreateDirsMakesTheFoldersOfOutput) {
  server_.addFile("/f.bin", 5000, 2);
  // This run has to come first: once the folder exists, the same command would no longer be
  // refused.
  const ChildResult missing = run({"-o", "a/b/f.bin", server_.url("/f.bin")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("folder 'a/b' of the output file does not exist"), std::string::npos)
      << missing.err;
  const ChildResult made = run({"--create-dirs", "-o", "a/b/f.bin", server_.url("/f.bin")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(readFile(dir_.file("a/b/f.bin")), httpd::contentOf(2, 0, 5000));
}

TEST_F(CliHabits, AUrlWithoutSchemeIsTakenAsHttpWithANoteUnderVerbose) {
  server_.addFile("/f.bin", 5000, 3);
  const std::string url = server_.url("/f.bin").substr(7);  // "127.0.0.1:PORT/f.bin"
  const ChildResult r = run({"-v", url});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("zebget: '" + url + "' has no scheme; taken as http://" + url),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(dir_.file("f.bin")), httpd::contentOf(3, 0, 5000));
}

TEST_F(CliHabits, OutputDashWritesStandardOutputAndMakesNoFile) {
  server_.addFile("/f.bin", 5000, 4);
  const ChildResult r = run({"-o", "-", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, httpd::contentOf(4, 0, 5000));
  // An empty folder also rules out a leftover partial file.
  EXPECT_TRUE(dir_.entries().empty());
}

// Time is the point here, so the bounds are generous: a server that stalls
// for minutes, and a limit of one second that must end the run long before.
TEST_F(CliHabits, MaxTimeEndsAStalledDownloadInTime) {
  server_.addFile("/f.bin", 4 << 20, 5);
  // The file is 4194304 bytes, so the stall after 100000 is certain to hit an unfinished download.
  server_.setFaults("/f.bin", httpd::Faults{.stallMs = 600000, .stallAfterBytes = 100000});
  const auto start = std::chrono::steady_clock::now();
  // One second is well below the default receive time-out of 10 s, so it must be the overall limit
  // that ends the run.
  const ChildResult r = run({"-m", "1", "-n", "2", server_.url("/f.bin")});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_FALSE(r.timedOut);
  EXPECT_LT(seconds.count(), 30.0);
  EXPECT_NE(r.err.find("zebget: download failed: gave up on f.bin after the --max-time of 1 s"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fileExists(dir_.file("f.bin")));
}

TEST_F(CliHabits, MaxTimeCoversTheTriesAndTheirWaits) {
  // With every answer a 503, the run would go on to its next try after a wait of 60 s. That single
  // wait already exceeds the 30 s allowed below, so the limit has to cut the wait short.
  server_.setFaults("/f.bin", httpd::Faults{.status = 503});
  const auto start = std::chrono::steady_clock::now();
  const ChildResult r =
      run({"-m", "1.5", "--tries", "100", "--retry-wait", "60", "--json", server_.url("/f.bin")});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_LT(seconds.count(), 30.0);
  EXPECT_NE(r.err.find("after the --max-time of 1.5 s"), std::string::npos) << r.err;
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  // The limit is reported as the cause, not the 503 that led to the waiting, and it does not count
  // as an interruption.
  EXPECT_EQ((*json)["error_kind"].string, "timeout");
  EXPECT_FALSE((*json)["interrupted"].boolean);
  ASSERT_EQ((*json)["error_lines"].array.size(), 1u) << r.out;
  EXPECT_EQ((*json)["message"].string, (*json)["error_lines"].array[0].string);
}

}  // namespace
}  // namespace zebnet::cli_test
