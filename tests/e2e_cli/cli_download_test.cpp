// zebget against the local test server: what a user sees and what lands on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"
#include "zebnet.h"

namespace zebnet::cli_test {
namespace {

// Runs the zebget binary as a child process against local test servers and judges it from outside:
// exit status, standard error, standard output and the directory it ran in. A test prepares the
// fixture's server, with faults or further servers where needed, passes arguments to run(), and
// checks the saved file by comparing its MD5 with one computed from the same seed and size. Output
// naming, mirrors, digests, JSON, existing and partial files, headers, long URLs and failures are
// covered this way. The exit status is usually asserted first, since a failed run makes the later
// file and text checks meaningless.
constexpr uint32_t kSeed = 11;
// This is 3145728 bytes, a number that PlainDownloadUsesTheUrlNameAndReportsIt spells out in its
// expected text, so a new size must be changed there too.
constexpr uint64_t kSize = 3 << 20;

// googletest builds a new fixture object for each test, so the server's faults and log and the
// directory's files never carry over from one test to the next.
class CliDownload : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so no child is started with an
  // empty working directory.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    server_.addFile("/f.bin", kSize, kSeed);
  }

  // The child works inside dir_, so relative -o names and names derived from a URL both land where
  // dir_.file() and dir_.entries() look.
  ChildResult run(const std::vector<std::string>& args) {
    ChildOptions options;
    options.cwd = dir_.path();
    return runZebget(args, options);
  }

  // The digest comes from the content generator, not from a served copy, so it matches only files
  // added with kSeed. Pass the size when a file is not kSize long.
  [[nodiscard]] static std::string expectedMd5(uint64_t size = kSize) {
    return httpd::toHex(httpd::md5Of(kSeed, size));
  }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliDownload, PlainDownloadUsesTheUrlNameAndReportsIt) {
  const ChildResult r = run({server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(md5OfFile(dir_.file("f.bin")), expectedMd5());
  // The text stops right after the byte count, which leaves the rest of the line free to vary.
  EXPECT_NE(r.err.find("zebget: saved f.bin (3145728 bytes"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  // The listing must hold exactly this name, so a leftover f.bin.part would fail here.
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"f.bin"});
}

TEST_F(CliDownload, QuietPrintsNothingOnSuccess) {
  const ChildResult r = run({"-q", "-o", "q.bin", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(md5OfFile(dir_.file("q.bin")), expectedMd5());
}

TEST_F(CliDownload, MirrorsShareTheFile) {
  // Rate-limited, so the transfer lasts long enough for every connection to open.
  httpd::TestServer second;
  httpd::TestServer third;
  // The three servers must hold identical bytes, hence the same seed and size: pieces taken from
  // different mirrors can then still add up to the one expected digest.
  for (httpd::TestServer* s : {&server_, &second, &third}) {
    s->addFile("/m.bin", kSize, kSeed);
    s->setDefaultRateLimit(kSize / 2);
  }
  const ChildResult r = run({"-v", "-n", "5", "-o", "f.bin", server_.url("/m.bin"),
                             second.url("/m.bin"), third.url("/m.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(md5OfFile(dir_.file("f.bin")), expectedMd5());
  // Counts the servers that logged at least one request. Logs of 3, 2 and 0 requests give 1 + 1 +
  // 0 = 2, which is enough; a run that stays on one server fails.
  const size_t serversAsked = (server_.log().empty() ? 0 : 1) + (second.log().empty() ? 0 : 1) +
                              (third.log().empty() ? 0 : 1);
  EXPECT_GE(serversAsked, 2u) << r.err;
  // -v ends with the per-server table: all three URLs with their figures.
  EXPECT_NE(r.err.find("servers:"), std::string::npos) << r.err;
  // The third URL has to be listed even in a run where that server was never asked, which the
  // count above permits.
  EXPECT_NE(r.err.find(third.url("/m.bin")), std::string::npos) << r.err;
}

TEST_F(CliDownload, AFailingMirrorIsDroppedAndTheOthersFinish) {
  httpd::TestServer good;
  good.addFile("/f.bin", kSize, kSeed);
  server_.setFaults("/f.bin", httpd::Faults{.status = 404});
  const ChildResult r = run({"--json", "-q", server_.url("/f.bin"), good.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_EQ(md5OfFile(dir_.file("f.bin")), expectedMd5());
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  // Asserted before indexing, because the next line reads element 0, the failing server given
  // first on the command line.
  ASSERT_EQ((*json)["servers"].array.size(), 2u) << r.out;
  EXPECT_EQ((*json)["servers"].array[0]["http_status"].number, 404);
}

TEST_F(CliDownload, WrongMd5ExitsSevenAndLeavesNoFile) {
  const ChildResult r =
      run({"--md5", "00000000000000000000000000000000", "-o", "bad.bin", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_FALSE(fileExists(dir_.file("bad.bin")));
  // The whole of standard error is compared, so without -v any additional line is a failure.
  EXPECT_EQ(r.err,
            "zebget: download failed: digest mismatch: bad.bin does not match the expected digest "
            "and was removed\n");
  // -v adds the code, its explanation and the library's own message, from GBK.
  const ChildResult v = run(
      {"-v", "--md5", "00000000000000000000000000000000", "-o", "bad.bin", server_.url("/f.bin")});
  // The same output name can be used again because the first run must have left no bad.bin; an
  // existing file would be refused with status 2 instead.
  EXPECT_EQ(v.exitCode, 7) << v.err;
  EXPECT_NE(v.err.find("zebget: error -15 (ZN_ERR_MD5_MISMATCH): the finished file's MD5 digest "
                       "differs"),
            std::string::npos)
      << v.err;
  EXPECT_NE(v.err.find("zebget: library message: 文件的MD5校验不正确(错误码: -15)"),
            std::string::npos)
      << v.err;
}

TEST_F(CliDownload, RightMd5IsReportedVerified) {
  const ChildResult r = run({"--md5", expectedMd5(), server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("MD5 verified: " + expectedMd5()), std::string::npos) << r.err;
}

TEST_F(CliDownload, JsonCarriesTheOutcome) {
  const ChildResult r = run(
      {"--json", "-q", "-n", "3", "--md5", expectedMd5(), "-o", "j.bin", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  const Json& j = *json;
  EXPECT_TRUE(j["ok"].boolean);
  EXPECT_EQ(j["exit_code"].number, 0);
  EXPECT_EQ(j["error"].number, 0);
  EXPECT_EQ(j["error_name"].string, "ZN_OK");
  // English, the library's own text beside it.
  EXPECT_EQ(j["message"].string, "saved j.bin (" + std::to_string(kSize) + " bytes)");
  // rfind with position 0 tests for a prefix, so the library may append more text after the code.
  EXPECT_EQ(j["library_message"].string.rfind("操作成功完成(错误码: 0)", 0), 0u);
  EXPECT_EQ(j["file"].string, "j.bin");
  // Parsed numbers are doubles, which hold a size like 3145728 exactly, so plain equality works.
  EXPECT_EQ(j["content_length"].number, static_cast<double>(kSize));
  EXPECT_EQ(j["received_length"].number, static_cast<double>(kSize));
  EXPECT_EQ(j["resumed_length"].number, 0);
  EXPECT_EQ(j["md5"].string, expectedMd5());
  EXPECT_TRUE(j["md5_verified"].boolean);
  EXPECT_FALSE(j["interrupted"].boolean);
  EXPECT_EQ(j["connections"].number, 3);
  ASSERT_EQ(j["urls"].array.size(), 1u);
  ASSERT_EQ(j["peers"].array.size(), 1u);
  EXPECT_EQ(j["peers"].array[0]["address"].string, "127.0.0.1");
  EXPECT_EQ(j["peers"].array[0]["port"].number, server_.port());
  ASSERT_EQ(j["run"].type, Json::Type::kObject) << r.out;
  EXPECT_EQ(j["run"]["connections_asked"].number, 3);
  ASSERT_EQ(j["servers"].array.size(), 1u);
  // With a single server the whole file must have come from it; the lower bound leaves room for
  // bytes counted beyond the file's length.
  EXPECT_GE(j["servers"].array[0]["bytes"].number, static_cast<double>(kSize));
  // Timing figures differ from run to run, so just their presence is checked.
  EXPECT_TRUE(j.has("elapsed_seconds"));
  EXPECT_TRUE(j.has("average_speed"));
}

TEST_F(CliDownload, FailureJsonNamesTheError) {
  server_.setFaults("/f.bin", httpd::Faults{.status = 500});
  const ChildResult r = run({"--json", "-q", "-o", "e.bin", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 8);
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  EXPECT_FALSE((*json)["ok"].boolean);
  EXPECT_EQ((*json)["exit_code"].number, 8);
  EXPECT_EQ((*json)["error"].number, ZN_ERR_HTTP_STATUS);
  EXPECT_EQ((*json)["error_kind"].string, "http_status");
  EXPECT_FALSE((*json)["explanation"].string.empty());
  ASSERT_EQ((*json)["error_lines"].array.size(), 1u) << r.out;
  // Kept without the "zebget: " prefix: the JSON carries the bare line, while standard error adds
  // the prefix and a newline to the same text.
  const std::string line =
      "download failed: 500 Internal Server Error from 127.0.0.1:" + std::to_string(server_.port());
  EXPECT_EQ((*json)["error_lines"].array[0].string, line);
  EXPECT_NE((*json)["library_message"].string.find("返回码为500"), std::string::npos) << r.out;
  // -q keeps the error line, and only that.
  EXPECT_EQ(r.err, "zebget: " + line + "\n");
  // Neither the target nor a part file may remain when the server refused every request.
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(CliDownload, ChineseOutputNames) {
  const ChildResult given = run({"-o", "下载测试.bin", server_.url("/f.bin")});
  ASSERT_EQ(given.exitCode, 0) << given.err;
  EXPECT_EQ(md5OfFile(dir_.file("下载测试.bin")), expectedMd5());

  // The path is registered in its percent-encoded form, as the URL below writes it. Its six
  // escaped bytes are the UTF-8 for 中文, and the saved name must be the decoded one.
  server_.addFile("/%E4%B8%AD%E6%96%87.bin", 64 << 10, kSeed);
  const ChildResult derived =
      run({"http://127.0.0.1:" + std::to_string(server_.port()) + "/%E4%B8%AD%E6%96%87.bin"});
  ASSERT_EQ(derived.exitCode, 0) << derived.err;
  // This file is 65536 bytes, not kSize, so the digest needs the size passed in.
  EXPECT_EQ(md5OfFile(dir_.file("中文.bin")), expectedMd5(64 << 10));
}

// A file under the output name is never opened, with or without -c; only
// --force replaces it, and only once the new download is complete.
TEST_F(CliDownload, AnExistingFileIsRefusedWithOrWithoutContinueAndForceReplacesIt) {
  writeFile(dir_.file("f.bin"), "keep me");
  for (const bool withContinue : {false, true}) {
    SCOPED_TRACE(withContinue ? "-c" : "without -c");
    std::vector<std::string> args = {server_.url("/f.bin")};
    if (withContinue) args.insert(args.begin(), "-c");
    const ChildResult refused = run(args);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("zebget: f.bin exists; use --force to replace it"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(readFile(dir_.file("f.bin")), "keep me");
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"f.bin"});
    // One request learns the server's length to compare; nothing is fetched into f.bin.
    EXPECT_LE(server_.log().size(), 1u);
    // Without this, the second round would count the first round's request as well and could
    // exceed the limit of one.
    server_.clearLog();
  }

  // A stale part file goes too: the download starts afresh.
  writeFile(dir_.file("f.bin.part"), std::string(20000, 'x'));
  const ChildResult forced = run({"--force", server_.url("/f.bin")});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"f.bin"});
  EXPECT_EQ(md5OfFile(dir_.file("f.bin")), expectedMd5());
  // Not continued, not even looked at: no line about its (missing) record.
  EXPECT_EQ(forced.err.find("resume record"), std::string::npos) << forced.err;
}

TEST_F(CliDownload, APartFileWithoutRecordStartsOverAndSaysSo) {
  for (const bool withContinue : {false, true}) {
    SCOPED_TRACE(withContinue ? "-c" : "without -c");
    // The first round leaves a finished f.bin, which would make the second round end in a refusal.
    // Removing a missing file is no error, so the first round passes through here too.
    std::filesystem::remove(dir_.file("f.bin"));
    writeFile(dir_.file("f.bin.part"), std::string(10000, 'x'));
    std::vector<std::string> args = {server_.url("/f.bin")};
    if (withContinue) args.insert(args.begin(), "-c");
    const ChildResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Starting over is reported but is not a failure: the status stays 0 and the finished file is
    // complete.
    EXPECT_NE(r.err.find("zebget: f.bin.part has no usable resume record"), std::string::npos)
        << r.err;
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(md5OfFile(dir_.file("f.bin")), expectedMd5());
  }
}

TEST_F(CliDownload, HeadersAndUserAgentReachTheServer) {
  const ChildResult r =
      run({"-H", "X-Zebget-Test: yes", "-A", "zebget-test/1", "-n", "1", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto log = server_.log();
  ASSERT_FALSE(log.empty());
  // The first logged request stands for the run; later ones are not examined.
  EXPECT_EQ(log.front().header("X-Zebget-Test"), "yes");
  EXPECT_EQ(log.front().header("User-Agent"), "zebget-test/1");
}

// Every URL part as long as the library can hold still downloads.
TEST_F(CliDownload, UrlPartsAtTheLibrarysLimitsDownload) {
  // The slash makes this 2047 characters.
  const std::string longPath = "/" + std::string(2046, 'p');
  server_.addFile(longPath, kSize, kSeed);
  const std::string url = server_.url("/f.bin");
  const std::string authority = url.substr(7, url.find('/', 7) - 7);
  // One part is stretched at a time: user and password of 127 characters each, then the path, then
  // the query. All three lead to content of the same seed and size, so one digest serves the loop.
  const std::string kUrls[] = {
      "http://" + std::string(127, 'u') + ":" + std::string(127, 'p') + "@" + authority + "/f.bin",
      "http://" + authority + longPath,
      "http://" + authority + "/f.bin?" + std::string(2041, 'q'),  // 2048 with the path
  };
  for (const std::string& u : kUrls) {
    SCOPED_TRACE(u.substr(0, 40));
    // The rounds share one output name, and a file left by the previous round would be refused.
    std::filesystem::remove(dir_.file("x.bin"));
    const ChildResult r = run({"-q", "-n", "1", "-o", "x.bin", u});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(md5OfFile(dir_.file("x.bin")), expectedMd5());
  }
}

TEST_F(CliDownload, UnreachableServerExplainsTheFailure) {
  std::string url;
  uint16_t port = 0;
  {
    // The server lives just for this block. Its URL and port are copied out first, and once it is
    // destroyed the port should refuse connections, provided nothing else takes it meanwhile.
    httpd::TestServer gone;
    url = gone.url("/f.bin");
    port = gone.port();
  }
  const ChildResult r = run({"-o", "x.bin", url});
  EXPECT_EQ(r.exitCode, 4);
  // An exact match again: a plain run prints this one line and keeps the error code for -v.
  EXPECT_EQ(r.err, "zebget: download failed: cannot connect to 127.0.0.1:" + std::to_string(port) +
                       " (connection refused or no route)\n");
  EXPECT_TRUE(dir_.entries().empty());
  // The code and the library's message are for -v.
  const ChildResult v = run({"-v", "-o", "x.bin", url});
  EXPECT_EQ(v.exitCode, 4);
  EXPECT_NE(v.err.find("zebget: error 12029 (CANNOT_CONNECT): "), std::string::npos) << v.err;
  EXPECT_NE(v.err.find("zebget: library message: "), std::string::npos) << v.err;
}

}  // namespace
}  // namespace zebnet::cli_test
