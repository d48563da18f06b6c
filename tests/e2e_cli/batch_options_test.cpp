// The rules of the options for several downloads, credentials, the proxy, the
// output folder and whole-job tries, checked on their parts directly: the -i
// list, the .netrc grammar, credentials in URLs, which failures are tried again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch.h"
#include "credentials.h"
#include "input_list.h"
#include "netrc.h"
#include "options.h"
#include "retry.h"
#include "test_env.h"
#include "url.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

constexpr std::string_view kUrl = "http://127.0.0.1:8080/f.bin";

ParseResult parse(std::vector<std::string_view> args) { return parseArguments(args); }

TEST(BatchOptions, ReadsTheNewOptions) {
  const ParseResult r =
      parse({"-i", "list.txt", "-j3", "-u", "bob:p:w", "--netrc-file", "n.rc", "--proxy",
             "http://127.0.0.1:3128", "-P", "out/dir", "--tries", "4", "--retry-wait=0.25"});
  ASSERT_TRUE(r.ok()) << r.error;
  const Options& o = r.options;
  EXPECT_EQ(o.inputFile, "list.txt");
  EXPECT_EQ(o.parallelJobs, 3u);
  EXPECT_EQ(o.user, "bob:p:w");
  EXPECT_EQ(o.netrcFile, "n.rc");
  EXPECT_FALSE(o.netrc);
  EXPECT_EQ(o.proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(o.outputDir, "out/dir");
  EXPECT_EQ(o.tries, 4u);
  EXPECT_EQ(o.retryWaitMs, 250u);
  EXPECT_FALSE(o.demo);  // the list holds the URLs
  EXPECT_TRUE(o.urls.empty());
}

TEST(BatchOptions, DefaultsChangeNothing) {
  const ParseResult r = parse({kUrl});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.parallelJobs, 1u);
  EXPECT_EQ(r.options.tries, 1u);
  EXPECT_FALSE(r.options.user.has_value());
  EXPECT_FALSE(r.options.netrc);
  EXPECT_TRUE(r.options.proxy.empty());
  EXPECT_TRUE(r.options.outputDir.empty());
}

TEST(BatchOptions, RetryWaitTakesZero) {
  for (const std::string_view zero : {"0", "0.0", "00.000"}) {
    const ParseResult r = parse({"--retry-wait", zero, kUrl});
    ASSERT_TRUE(r.ok()) << zero << ": " << r.error;
    EXPECT_EQ(r.options.retryWaitMs, 0u);
  }
}

TEST(BatchOptions, RefusesBadValuesWithAReason) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view errorPart;
  };
  const std::string longPassword = "bob:" + std::string(128, 'p');
  const Case kCases[] = {
      {{"-j", "0", "-i", "l"}, "--jobs must be a number from 1 to 16"},
      {{"-j", "17", "-i", "l"}, "--jobs must be a number from 1 to 16"},
      {{"-i", ""}, "--input-file needs a file name"},
      {{"-u", ":pw", kUrl}, "--user needs a user name"},
      {{"-u", "bob:a\nb", kUrl}, "control character"},
      {{"-u", longPassword, kUrl}, "password longer than 127 bytes"},
      {{"-u", "bob:pw"}, "--user needs a URL"},
      {{"--netrc"}, "--netrc needs a URL"},
      {{"--netrc", "--netrc-file", "f", kUrl}, "--netrc and --netrc-file exclude each other"},
      {{"--proxy", "ftp://p:21", kUrl}, "--proxy needs a URL starting with http://"},
      {{"--proxy", "127.0.0.1:3128", kUrl}, "--proxy needs a URL starting with http://"},
      {{"--proxy", "http://", kUrl}, "--proxy has no host"},
      {{"--proxy", "http://a b", kUrl}, "blank"},
      {{"-P", "", kUrl}, "--output-dir needs a folder name"},
      {{"--tries", "0", kUrl}, "--tries must be a number from 1 to 100"},
      {{"--tries", "101", kUrl}, "--tries must be"},
      {{"--retry-wait", "-1", kUrl}, "--retry-wait must be a number of seconds"},
      {{"--retry-wait", "86401", kUrl}, "--retry-wait must be"},
      {{"-i", "l", "-o", "x.bin"}, "--output names one file and cannot be used with --input-file"},
      {{"-i", "l", "--length", "5"}, "--length describes one file"},
      {{"-i", "l", "--md5", "d41d8cd98f00b204e9800998ecf8427e"}, "--md5 and --checksum describe"},
      {{"-i", "l", "--demo"}, "--demo takes no --input-file"},
  };
  for (const auto& c : kCases) {
    std::string trace;
    for (const auto arg : c.args) trace += std::string(arg) + " ";
    SCOPED_TRACE(trace);
    const ParseResult r = parse(c.args);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
    // A password given with -u is never repeated in a message.
    EXPECT_EQ(r.error.find("ppppp"), std::string::npos);
  }
}

TEST(InputList, ReadsOneDownloadPerLine) {
  const InputList list = parseInputList(
      "# a comment\n"
      "http://a.example/1.bin\n"
      "\n"
      "   \t\n"
      "  # an indented comment\n"
      "http://a.example/2.bin \t https://b.example/2.bin\r\n"
      "http://a.example/3.bin",
      "list");
  ASSERT_EQ(list.error, "");
  ASSERT_EQ(list.downloads.size(), 3u);
  EXPECT_EQ(list.downloads[0].line, 2u);
  EXPECT_EQ(list.downloads[0].urls, std::vector<std::string>{"http://a.example/1.bin"});
  EXPECT_EQ(list.downloads[1].line, 6u);
  EXPECT_EQ(list.downloads[1].urls,
            (std::vector<std::string>{"http://a.example/2.bin", "https://b.example/2.bin"}));
  EXPECT_EQ(list.downloads[2].line, 7u);
}

TEST(InputList, RefusesABadLineNamingIt) {
  struct Case {
    std::string text;
    std::string_view errorPart;
  };
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "http://h/f ";
  const Case kCases[] = {
      {"http://h/f\nftp://h/f\n", "list line 2: URL 'ftp://h/f' is not an http:// or https://"},
      {"\n\nhttp:///f\n", "list line 3: URL 'http:///f' has no host"},
      {"http://h/a;b\n", "list line 1:"},
      {eleven, "list line 1: at most 10 URLs"},
      // The password of a refused URL is not repeated.
      {"http://bob:hunter2@h:0/f\n", "URL 'http://bob:***@h:0/f'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const InputList list = parseInputList(c.text, "list");
    EXPECT_TRUE(list.downloads.empty());
    EXPECT_NE(list.error.find(c.errorPart), std::string::npos) << list.error;
    EXPECT_EQ(list.error.find("hunter2"), std::string::npos);
  }
}

TEST(InputList, AnEmptyListHasNoDownloadAndNoError) {
  const InputList list = parseInputList("# nothing\n\n", "list");
  EXPECT_EQ(list.error, "");
  EXPECT_TRUE(list.downloads.empty());
}

// A list bigger than one read, from a file and from standard input; a list
// that cannot be read is named with the system's reason.
TEST(InputList, IsReadWholeFromAFileOrStandardInput) {
  const cli_test::TempDir dir;
  std::string text;
  for (int k = 0; k < 3000; ++k) text += "http://127.0.0.1:8080/f" + std::to_string(k) + ".bin\n";
  ASSERT_GT(text.size(), 64u * 1024);
  cli_test::writeFile(dir.file("list.txt"), text);
  const InputList fromFile = readInputList(dir.file("list.txt"));
  EXPECT_EQ(fromFile.error, "");
  ASSERT_EQ(fromFile.downloads.size(), 3000u);
  EXPECT_EQ(fromFile.downloads.back().urls.at(0), "http://127.0.0.1:8080/f2999.bin");

  // Standard input is a pipe that a writer fills and closes.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(pipeFds[0], STDIN_FILENO), STDIN_FILENO);
  close(pipeFds[0]);
  std::thread writer([&] {
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(pipeFds[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(pipeFds[1]);
  });
  const InputList fromStdin = readInputList("-");
  writer.join();
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  EXPECT_EQ(fromStdin.error, "");
  EXPECT_EQ(fromStdin.downloads.size(), 3000u);

  const InputList missing = readInputList(dir.file("none.txt"));
  EXPECT_EQ(missing.error,
            "cannot read --input-file '" + dir.file("none.txt") + "': No such file or directory");
  EXPECT_TRUE(missing.downloads.empty());
}

struct NetrcCase {
  const char* name;
  const char* text;
  const char* host;
  std::optional<Credentials> want;
};

TEST(Netrc, FindsTheCredentialsOfAHost) {
  const NetrcCase kCases[] = {
      {"one line", "machine a.example login bob password pw", "a.example",
       Credentials{"bob", "pw"}},
      {"over lines and tabs", "machine a.example\n\tlogin bob\n\tpassword pw\n", "a.example",
       Credentials{"bob", "pw"}},
      {"host without case", "machine A.Example login bob password pw", "a.example",
       Credentials{"bob", "pw"}},
      {"the first matching machine", "machine a login x password 1\nmachine a login y password 2",
       "a", Credentials{"x", "1"}},
      {"the right machine", "machine a login x password 1\nmachine b login y password 2", "b",
       Credentials{"y", "2"}},
      {"default for the rest", "machine a login x password 1\ndefault login anon password mail",
       "c", Credentials{"anon", "mail"}},
      {"a machine before default", "default login anon password m\nmachine c login x password 1",
       "c", Credentials{"x", "1"}},
      {"no match, no default", "machine a login x password 1", "b", std::nullopt},
      {"quoted with blanks and escapes", "machine a login \"b o\" password \"p \\\"w\\\\\"", "a",
       Credentials{"b o", "p \"w\\"}},
      {"comments", "# machine a login no password no\nmachine a # x\n login bob password pw", "a",
       Credentials{"bob", "pw"}},
      {"a macro is skipped",
       "macdef init\nmachine a login no password no\n\nmachine a login bob "
       "password pw",
       "a", Credentials{"bob", "pw"}},
      {"account is skipped", "machine a account acct login bob password pw", "a",
       Credentials{"bob", "pw"}},
      {"login without password", "machine a login bob", "a", Credentials{"bob", ""}},
      {"password without login", "machine a password pw", "a", std::nullopt},
      {"fields before any machine", "login bob password pw", "a", std::nullopt},
      {"cut after a keyword", "machine a login bob password", "a", Credentials{"bob", ""}},
      {"empty", "", "a", std::nullopt},
  };
  for (const NetrcCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = netrcCredentials(parseNetrc(c.text), c.host);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->user, c.want->user);
    EXPECT_EQ(got->password, c.want->password);
  }
}

TEST(Credentials, GoIntoUrlsThatCarryNone) {
  CredentialSources netrcOnly;
  netrcOnly.netrc = parseNetrc("machine a.example login bob password p@ss:w/rd");
  const std::vector<std::string> urls = {"http://a.example:81/f", "http://b.example/f",
                                         "https://me@a.example/f"};
  EXPECT_EQ(urlsWithCredentials(urls, netrcOnly),
            (std::vector<std::string>{"http://bob:p%40ss%3Aw%2Frd@a.example:81/f",
                                      "http://b.example/f", "https://me@a.example/f"}));
  CredentialSources withUser = netrcOnly;
  withUser.user = splitUserOption("u:v w");
  EXPECT_EQ(urlsWithCredentials(urls, withUser),
            (std::vector<std::string>{"http://u:v%20w@a.example:81/f", "http://u:v%20w@b.example/f",
                                      "https://me@a.example/f"}));
  // Nothing to add: the library gets the URLs as they are.
  EXPECT_TRUE(urlsWithCredentials({"http://b.example/f"}, netrcOnly).empty());
}

TEST(Credentials, HostsAndMasks) {
  EXPECT_EQ(urlHost("http://a.example:81/f"), "a.example");
  EXPECT_EQ(urlHost("http://u:p@a.example/f"), "a.example");
  EXPECT_EQ(urlHost("http://[::1]:81/f"), "::1");
  EXPECT_EQ(urlHost("http://a.example?q"), "a.example");
  EXPECT_EQ(maskPassword("http://u:secret@a.example/f"), "http://u:***@a.example/f");
  EXPECT_EQ(maskPassword("http://u@a.example/f"), "http://u@a.example/f");
  EXPECT_EQ(maskPassword("http://a.example/x@y"), "http://a.example/x@y");
}

TEST(OutputDir, PutsTheNameInsideTheFolder) {
  Options o;
  o.outputDir = "d/e";
  EXPECT_EQ(outputPathFor(o, "http://h/x/f.bin"), "d/e/f.bin");
  o.output = "sub/g.bin";
  EXPECT_EQ(outputPathFor(o, "http://h/x/f.bin"), "d/e/sub/g.bin");
  o.output = "/abs/g.bin";
  EXPECT_EQ(outputPathFor(o, "http://h/x/f.bin"), "/abs/g.bin");
  o.outputDir = "d/";
  o.output.clear();
  EXPECT_EQ(outputPathFor(o, "http://h/f.bin"), "d/f.bin");
  Options none;
  EXPECT_EQ(outputPathFor(none, "http://h/f.bin"), "");  // checkTarget names it as before
}

TEST(OutputDir, IsCreatedWithItsParents) {
  const cli_test::TempDir dir;
  EXPECT_EQ(makeFolders(dir.file("a/b/c")), "");
  EXPECT_EQ(makeFolders(dir.file("a/b/c")), "");  // already there
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a"});
  cli_test::writeFile(dir.file("plain"), "x");
  EXPECT_NE(makeFolders(dir.file("plain/d")).find("cannot create folder"), std::string::npos);
}

// An ended job with the run summary's server groups ("<R0 E0 B0 S503 L0 D0>", ...).
JobOutcome failed(int32_t error, const std::vector<std::string>& groups = {}) {
  JobOutcome o;
  o.started = true;
  o.error = error;
  o.message = "text -- M0 B0 T1 S0 P0 R5, C0, U" + std::to_string(groups.size()) + ", V1011";
  for (const auto& g : groups) o.message += g + " ";
  return o;
}

TEST(Tries, OnlyServerSideFailuresAreTriedAgain) {
  struct Case {
    const char* name;
    JobOutcome outcome;
    bool retry;
  };
  JobOutcome notStarted = failed(ZN_ERR_INVALID_PARAM);
  notStarted.started = false;
  JobOutcome interrupted = failed(12029, {"<R0 E12029 B0 S0 L0 D0>"});
  interrupted.signal = 2;
  const Case kCases[] = {
      {"503", failed(ZN_ERR_HTTP_STATUS, {"<R0 E0 B0 S503 L0 D0>"}), true},
      {"500 from one of two",
       failed(ZN_ERR_HTTP_STATUS, {"<R0 E0 B0 S404 L0 D0>", "<R0 E0 B0 S500 L0 D0>"}), true},
      {"404", failed(ZN_ERR_HTTP_STATUS, {"<R0 E0 B0 S404 L0 D0>"}), false},
      {"401", failed(ZN_ERR_HTTP_STATUS, {"<R0 E0 B0 S401 L0 D0>"}), false},
      {"refused", failed(12029, {"<R100 E12029 B0 S0 L0 D0>"}), true},
      {"reset", failed(12031), true},
      {"cut", failed(12030), true},
      {"no answer", failed(12152), true},
      {"time-out", failed(12002), true},
      {"stall", failed(ZN_ERR_STALLED), true},
      {"short data", failed(ZN_ERR_SHORT_DATA), true},
      {"every mirror dropped after refusals",
       failed(ZN_ERR_NO_VALID_SERVER, {"<R100 E12029 B0 S0 L0 D0>"}), true},
      {"every mirror dropped after a 403",
       failed(ZN_ERR_NO_VALID_SERVER, {"<R1 E0 B0 S403 L0 D0>"}), false},
      {"unknown host", failed(12007), false},
      {"untrusted certificate", failed(12045), false},
      {"digest mismatch", failed(ZN_ERR_MD5_MISMATCH), false},
      {"disk full", failed(28), false},
      {"not started", notStarted, false},
      {"interrupted", interrupted, false},
      {"success", failed(ZN_OK), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(worthRetrying(c.outcome), c.retry);
  }
}

TEST(Tries, TheNoteNamesTheWaitAndTheTry) {
  EXPECT_EQ(retryNote(2, TryPolicy{3, 100}), "retrying in 0.1 s (try 2 of 3)");
  EXPECT_EQ(retryNote(5, TryPolicy{5, 5000}), "retrying in 5 s (try 5 of 5)");
}

}  // namespace
}  // namespace zebnet::zebget
