// Bad input ends with exit 2, one line naming the problem, and nothing created:
// no file in the working folder and no request at the server.
#include <gtest/gtest.h>

#include "child_process.h"
#include "httpd/test_server.h"
#include "options.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct UsageCase {
  std::vector<std::string> args;  // "URL" stands for the test server's file
  std::string errorPart;
};

TEST(CliUsage, BadInputExitsTwoAndCreatesNothing) {
  httpd::TestServer server;
  server.addFile("/f.bin", 4096, 1);
  const std::string url = server.url("/f.bin");
  const std::string authority = url.substr(7, url.find('/', 7) - 7);  // 127.0.0.1:port
  const std::vector<UsageCase> cases = {
      {{"ftp://127.0.0.1/f.bin"}, "is not an http:// or https:// URL"},
      {{"not a url"}, "is not an http:// or https:// URL"},
      {{"--md5", "1234", "URL"}, "--md5 needs 32 hexadecimal digits"},
      {{"-n", "0", "URL"}, "--connections must be a number from 1 to 10"},
      {{"-n", "11", "URL"}, "--connections must be a number from 1 to 10"},
      {{"-H", "NoColonHere", "URL"}, "has no ':'"},
      {{"-H", "Range: bytes=0-99", "URL"}, "is a Range header"},
      {{"-H", "range: bytes=0-", "URL"}, "is a Range header"},
      // Named by its field only: the value may be a credential.
      {{"-H", "Authorization: Basic s3cr\xC3(", "URL"}, "--header 'Authorization:' is not valid"},
      // URL parts one byte over what the library holds ("AT" stands for the
      // server's address and port, "/f.bin" is its file).
      {{"http://" + std::string(128, 'u') + ":p@AT/f.bin"}, "user name longer than 127 bytes"},
      {{"http://u:" + std::string(128, 'p') + "@AT/f.bin"}, "password longer than 127 bytes"},
      {{"http://" + std::string(256, 'h') + "/f.bin"}, "host longer than 255 bytes"},
      {{"-o", "x.bin", "http://AT/" + std::string(2047, 'p')}, "path longer than 2047 bytes"},
      {{"-o", "x.bin", "http://AT?" + std::string(2047, 'q')}, "query longer than 2047 bytes"},
      {{"http://AT/f.bin?" + std::string(2042, 'q')}, "path and query longer than 2048 bytes"},
      {{"-o", "missing/dir/f.bin", "URL"},
       "folder 'missing/dir' of the output file does not exist"},
      {{"-o", "bad\xC3(.bin", "URL"}, "is not valid UTF-8"},
      {{"-o", "\xED\xA0\x80.bin", "URL"}, "is not valid UTF-8"},  // a surrogate in UTF-8
      // Each character GBK lacks is one '?' in the library's form of the name:
      // 257 of them and ".bin" make 261 bytes.
      {{"-o", repeated("😀", 257) + ".bin", "URL"}, "longer than 260 bytes"},
      {{"--limit-rate", "2x", "URL"}, "--limit-rate must be a number of bytes per second"},
      {{"--timeout", "0", "URL"}, "--timeout must be a number of seconds above 0"},
      {{"--connect-timeout", "86401", "URL"}, "--connect-timeout must be"},
      {{"--checksum", "sha256=00", "URL"}, "--checksum needs 64 hexadecimal digits"},
      {{"--md5", std::string(32, '0'), "--checksum", "md5=" + std::string(32, '0'), "URL"},
       "--md5 and --checksum exclude each other"},
      {{"-o", std::string(300, 'a'), "URL"}, "longer than 260 bytes"},
      // The download goes into NAME.part, so the bounds hold for that name.
      {{"-o", std::string(256, 'a'), "URL"},
       "aaaa.part', which the download goes into, is longer than 260 bytes"},
      {{"-o", std::string(251, 'a'), "URL"},
       "which the download goes into, is longer than 255 bytes"},
      {{"--ca-certificate", "nowhere.pem", "URL"}, "is not a readable file"},
      {{"--tag", std::string(256, 't'), "URL"}, "--tag is longer than 255 bytes"},
      {{"--frobnicate", "URL"}, "unknown option"},
      {{"-c"}, "needs a URL"},
      {{"-q", "-v", "URL"}, "exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorPart);
    TempDir dir;
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "URL") a = url;
      if (const size_t at = a.find("AT"); a.rfind("http://", 0) == 0 && at != std::string::npos) {
        a.replace(at, 2, authority);
      }
    }
    ChildOptions options;
    options.cwd = dir.path();
    const ChildResult r = runZebget(args, options);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.rfind("zebget: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'zebget --help'"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(dir.entries().empty());
  }
  EXPECT_TRUE(server.log().empty());
}

TEST(CliUsage, HelpAndManPageDocumentEveryOption) {
  const ChildResult r = runZebget({"--help"});
  ASSERT_EQ(r.exitCode, 0);
  const std::string man = readFile(ZEBGET_MAN_PAGE);
  ASSERT_FALSE(man.empty());
  for (const auto& name : zebget::longOptionNames()) {
    SCOPED_TRACE(name);
    EXPECT_NE(r.out.find("--" + name), std::string::npos);
    // roff writes every '-' of an option name as "\-".
    std::string roff = "\\-\\-";
    for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man.find(roff), std::string::npos);
  }
}

TEST(CliUsage, VersionNamesTheProgram) {
  const ChildResult r = runZebget({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("zebget ", 0), 0u) << r.out;
}

}  // namespace
}  // namespace zebnet::cli_test
