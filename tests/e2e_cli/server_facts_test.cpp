// What the server says, as zebget uses it: -J names the file from the
// server's Content-Disposition (never outside the folder, never over an
// existing file), the saved file takes Last-Modified as its time, --xattr
// keeps the URL, --json carries the facts, and the waits between tries
// follow Retry-After or double.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/response.h"
#include "httpd/test_server.h"
#include "job.h"
#include "options.h"
#include "retry.h"
#include "run.h"
#include "server_name.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

using zebget::plainServerName;

constexpr uint32_t kSeed = 53;

[[nodiscard]] std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
constexpr uint64_t kSize = 200000;

TEST(ServerName, HostileNamesAreMadePlainOrRefused) {
  struct Case {
    std::string given;
    std::string name;  // "" refused
  };
  const Case kCases[] = {
      {"report.pdf", "report.pdf"},
      {"../x", "x"},
      {"../../../../etc/cron.d/x", "x"},
      {"/etc/passwd", "passwd"},
      {"a/b", "b"},
      {"a\\b", "b"},
      {"C:\\Windows\\evil.exe", "evil.exe"},
      {"a\x1b[31mb\x07.txt", "a[31mb.txt"},
      {"tab\there\r\n.txt", "tabhere.txt"},
      {"c1\xc2\x9b"
       "31m.txt",
       "c131m.txt"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"dir/", ""},
      {".bashrc", "bashrc"},
      {"...hidden", "hidden"},
      {"  spaced  ", "spaced"},
      {"\x01\x02", ""},
      {std::string(300, 'n'), ""},
      {std::string(250, 'n'), std::string(250, 'n')},
      {"bad\xff.bin", ""},
      {"\xc3\xa9t\xc3\xa9.bin", "\xc3\xa9t\xc3\xa9.bin"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(zebget::shownName(c.given));
    const zebget::ServerName got = plainServerName(c.given);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.why.empty(), !c.name.empty());
    EXPECT_EQ(got.name.find('/'), std::string::npos);
  }
}

TEST(RetryWaits, RetryAfterOrDoublingWithJitterUpToTheMost) {
  struct Case {
    const char* name;
    uint32_t nextTry;
    uint32_t waitMs;
    uint32_t maxWaitMs;
    std::optional<int64_t> retryAfter;
    double jitter;
    uint32_t want;
    uint32_t nominal;
  };
  const Case kCases[] = {
      {"first wait", 2, 5000, 120000, std::nullopt, 0, 5000, 5000},
      {"second doubles", 3, 5000, 120000, std::nullopt, 0, 10000, 10000},
      {"fourth", 5, 5000, 120000, std::nullopt, 0, 40000, 40000},
      {"capped", 9, 5000, 120000, std::nullopt, 0, 120000, 120000},
      {"20 % longer", 2, 5000, 120000, std::nullopt, 1, 6000, 5000},
      {"20 % shorter", 3, 5000, 120000, std::nullopt, -1, 8000, 10000},
      {"longer, still capped", 9, 5000, 120000, std::nullopt, 1, 120000, 120000},
      {"shorter below the cap", 9, 5000, 120000, std::nullopt, -1, 96000, 120000},
      {"Retry-After seconds", 2, 5000, 120000, 30, 1, 30000, 30000},
      {"Retry-After capped", 2, 5000, 120000, 3600, 0, 120000, 120000},
      {"Retry-After 0", 4, 5000, 120000, 0, 0, 0, 0},
      {"no wait asked", 4, 0, 120000, std::nullopt, 1, 0, 0},
      {"many tries, no overflow", 100, 86400000, 86400000, std::nullopt, 0, 86400000, 86400000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const zebget::TryPolicy policy(100, c.waitMs, c.maxWaitMs);
    uint32_t nominal = 7;
    EXPECT_EQ(zebget::waitBeforeTry(c.nextTry, policy, c.retryAfter, c.jitter, nominal), c.want);
    EXPECT_EQ(nominal, c.nominal);
  }
}

class ServerFacts : public ::testing::Test {
 protected:
  void SetUp() override { server_.addFile("/f.bin", kSize, kSeed); }

  [[nodiscard]] static ChildOptions in(const std::string& folder) {
    ChildOptions options;
    options.cwd = folder;
    options.timeoutSeconds = 60;
    return options;
  }

  httpd::TestServer server_;
};

// Every hostile name of the table: the download lands inside the folder the
// run writes into, under a plain name, never over a file already there.
TEST_F(ServerFacts, DashJNamesTheFileInsideTheFolderOnly) {
  struct Row {
    const char* name;
    std::string disposition;
    std::string savedAs;  // the entry holding the download
    std::string line;     // a line zebget must print ("" none)
  };
  const std::vector<Row> rows = {
      {"quoted", "attachment; filename=\"report.pdf\"", "report.pdf", "saved report.pdf"},
      {"filename* UTF-8", "attachment; filename=\"x.bin\"; filename*=UTF-8''%c3%a9t%c3%a9.bin",
       "\xc3\xa9t\xc3\xa9.bin", ""},
      {"filename* ISO-8859-1", "attachment; filename*=ISO-8859-1''na%efve.txt", "na\xc3\xafve.txt",
       ""},
      {"climbing out", "attachment; filename=\"../x\"", "x", ""},
      {"absolute", "attachment; filename=\"/etc/passwd\"", "passwd", ""},
      {"a folder part", "attachment; filename=\"a/b\"", "b", ""},
      {"control characters", "attachment; filename=\"a\x1b[2Jb.txt\"", "a[2Jb.txt", ""},
      {"a leading dot", "attachment; filename=\".profile\"", "profile", ""},
      {"empty", "attachment; filename=\"\"", "f.bin", ""},
      {"only dots", "attachment; filename=\"..\"", "f.bin", "is empty once reduced"},
      {"300 bytes", "attachment; filename=\"" + std::string(300, 'n') + "\"", "f.bin",
       "is longer than 250 bytes"},
      {"the name of a file already there", "attachment; filename=\"taken.bin\"", "", ""},
  };
  const std::string md5 = httpd::toHex(httpd::md5Of(kSeed, kSize));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir top;
    const std::string work = top.file("work");
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    writeFile(work + "/taken.bin", "mine");
    server_.setFaults("/f.bin", httpd::Faults{.contentDisposition = row.disposition});
    const ChildResult r = runZebget({"-J", server_.url("/f.bin")}, in(work));
    // Nothing beside the work folder.
    EXPECT_EQ(top.entries(), std::vector<std::string>{"work"});
    EXPECT_EQ(readFile(work + "/taken.bin"), "mine") << "an existing file was replaced";
    if (!row.line.empty()) {
      EXPECT_NE((r.out + r.err).find(row.line), std::string::npos) << r.err;
    }
    if (row.savedAs.empty()) {
      EXPECT_NE(r.exitCode, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(md5OfFile(work + "/" + row.savedAs), md5);
    std::vector<std::string> want = {row.savedAs, "taken.bin"};
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(entriesOf(work), want);
  }
}

TEST_F(ServerFacts, WithOutputGivenDashJKeepsIt) {
  const TempDir dir;
  server_.setFaults("/f.bin", httpd::Faults{.contentDisposition = "attachment; filename=x.bin"});
  const ChildResult r = runZebget({"-J", "-o", "mine.bin", server_.url("/f.bin")}, in(dir.path()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"mine.bin"});
}

TEST_F(ServerFacts, TheSavedFileTakesTheServersDate) {
  server_.setFaults("/f.bin", httpd::Faults{.versions = {.lastModified = true}});
  const std::string lastModified = httpd::versionLastModified(httpd::FileSpec{kSize, kSeed});
  struct tm parts {};
  ASSERT_NE(::strptime(lastModified.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts), nullptr);
  const time_t expected = ::timegm(&parts);
  for (const bool keepWriteTime : {false, true}) {
    SCOPED_TRACE(keepWriteTime ? "--no-timestamps" : "default");
    const TempDir dir;
    std::vector<std::string> args = {server_.url("/f.bin")};
    if (keepWriteTime) args.insert(args.begin(), "--no-timestamps");
    const ChildResult r = runZebget(args, in(dir.path()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("f.bin").c_str(), &st), 0);
    if (keepWriteTime) {
      EXPECT_GT(st.st_mtime, ::time(nullptr) - 600);
    } else {
      EXPECT_EQ(st.st_mtime, expected);
    }
  }
}

TEST_F(ServerFacts, XattrKeepsTheUrlWithoutCredentials) {
  const TempDir dir;
  std::string url = server_.url("/f.bin");
  const std::string withCredentials =
      "http://user:secret@" + url.substr(std::string("http://").size());
  const ChildResult r = runZebget({"--xattr", withCredentials}, in(dir.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  char value[512] = {};
  const ssize_t n =
      ::getxattr(dir.file("f.bin").c_str(), "user.xdg.origin.url", value, sizeof value);
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no extended attributes here";
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(value, static_cast<size_t>(n)), url);
  // Without --xattr nothing is stored.
  const TempDir other;
  ASSERT_EQ(runZebget({url}, in(other.path())).exitCode, 0);
  EXPECT_LT(::getxattr(other.file("f.bin").c_str(), "user.xdg.origin.url", value, sizeof value), 0);
}

TEST_F(ServerFacts, JsonCarriesTheResponseFacts) {
  const TempDir dir;
  server_.setFaults("/f.bin", httpd::Faults{.versions = {.etag = true, .lastModified = true},
                                            .contentDisposition = "attachment; filename=s.bin"});
  const ChildResult r = runZebget({"--json", "-J", server_.url("/f.bin")}, in(dir.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::optional<Json> j = parseJson(r.out);
  ASSERT_TRUE(j) << r.out;
  const Json& facts = (*j)["response"];
  ASSERT_EQ(facts.type, Json::Type::kObject) << r.out;
  EXPECT_EQ(facts["file_name"].string, "s.bin");
  EXPECT_EQ(facts["final_url"].string, server_.url("/f.bin"));
  EXPECT_EQ(facts["content_type"].string, "application/octet-stream");
  EXPECT_EQ(facts["validator"].string, httpd::versionEtag(httpd::FileSpec{kSize, kSeed}));
  EXPECT_EQ(facts["last_modified"].type, Json::Type::kNumber);
  EXPECT_EQ(facts["retry_after"].array.size(), 1u);
  EXPECT_EQ((*j)["saved_as"].string, "s.bin");
}

TEST_F(ServerFacts, TriesWaitWhatRetryAfterAsksCappedByTheMost) {
  struct Row {
    const char* name;
    int status;
    std::vector<std::string> args;
    std::string note;
  };
  const std::vector<Row> rows = {
      {"429 with Retry-After", 429, {"--tries", "2"}, "retrying in 1 s (try 2 of 2)"},
      {"503 with Retry-After, capped",
       503,
       {"--tries", "2", "--retry-max-wait", "0.2"},
       "retrying in 0.2 s (try 2 of 2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    server_.clearFaults();
    server_.clearLog();
    server_.setFaultsForRequest("/f.bin", 1,
                                httpd::Faults{.status = row.status, .retryAfter = "1"});
    std::vector<std::string> args = row.args;
    args.push_back(server_.url("/f.bin"));
    const ChildResult r = runZebget(args, in(dir.path()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(row.note), std::string::npos) << r.err;
    EXPECT_EQ(md5OfFile(dir.file("f.bin")), httpd::toHex(httpd::md5Of(kSeed, kSize)));
  }
}

TEST(AnswerFlags, ValidatorsUnlessTurnedOff) {
  for (const bool off : {false, true}) {
    std::vector<std::string_view> args = {"http://127.0.0.1:1/f.bin"};
    if (off) args.insert(args.begin(), "--no-validators");
    const zebget::ParseResult r = zebget::parseArguments(args);
    ASSERT_TRUE(r.ok()) << r.error;
    const zebget::JobRequest request = zebget::requestFrom(r.options, "f.bin");
    EXPECT_EQ(zebget::answerFlags(request), off ? 0u : ZN_FLAG_VALIDATORS);
  }
}

}  // namespace
}  // namespace zebnet::cli_test
