// What zebget says when a download fails, and the exit status it gives, from the
// job's final code and the library's final message. The messages are the
// library's texts (converted to UTF-8) with its run summary, as the library
// writes them.
#include "failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "http_reasons.h"
#include "url.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

const std::string kOne = "http://example.org:8080/f.bin";
const std::string kTwo = "https://mirror.example/f.bin";
const std::string kSecret = "http://alice:s3cret@files.example/f.bin";

// The summary for `groups` servers, each "<R E B S L D> ".
std::string summary(const std::vector<std::string>& groups) {
  std::string text = " -- M0 B0 T1 S0 P0 R5, C0, U" + std::to_string(groups.size()) + ", V1011";
  for (const auto& g : groups) text += g;
  return text;
}

struct Case {
  const char* name;
  int32_t error;
  std::string message;
  std::vector<std::string> urls;
  std::vector<std::string> lines;
  int exitCode;
};

std::vector<Case> cases() {
  const std::string one = summary({"<R0 E0 B0 S404 L0 D0> "});
  return {
      {"status from the one mirror",
       ZN_ERR_HTTP_STATUS,
       "第1连接的第1个url返回码为404(错误码: -7)" + one,
       {kOne},
       {"download failed: 404 Not Found from example.org:8080"},
       8},
      {"status from the second mirror",
       ZN_ERR_HTTP_STATUS,
       "第3连接的第2个url返回码为403(错误码: -7)",  // no summary: the job never ran
       {kOne, kTwo},
       {"download failed: 403 Forbidden from mirror 2 (mirror.example:443)"},
       8},
      {"status read from the mirror's group",
       ZN_ERR_HTTP_STATUS,
       "第1连接的第1个url下载数据失败(错误码: -7)" + summary({"<R0 E0 B0 S503 L0 D0> "}),
       {kOne},
       {"download failed: 503 Service Unavailable from example.org:8080"},
       8},
      {"status without a standard phrase",
       ZN_ERR_HTTP_STATUS,
       "第1连接的第1个url返回码为599(错误码: -7)",
       {kOne},
       {"download failed: HTTP status 599 from example.org:8080"},
       8},
      {"unknown host",
       12007,
       "第1连接的第1个url下载数据失败(错误码: 12007)",
       {"http://nowhere.invalid/f.bin"},
       {"download failed: unknown host: cannot resolve the name of nowhere.invalid:80"},
       4},
      {"refused connection",
       12029,
       "第2连接的第1个url下载数据失败(错误码: 12029)",
       {"http://127.0.0.1:9/f.bin"},
       {"download failed: cannot connect to 127.0.0.1:9 (connection refused or no route)"},
       4},
      {"reset",
       12031,
       "第1连接读取第1个url下载数据失败(错误码: 12031)",
       {kOne},
       {"download failed: the connection to example.org:8080 was reset"},
       4},
      {"untrusted certificate",
       12045,
       "第1连接的第1个url下载数据失败(错误码: 12045)",
       {kTwo},
       {"download failed: untrusted certificate from mirror.example:443 (see --ca-certificate)"},
       5},
      {"certificate for another name",
       12038,
       "第1连接的第1个url下载数据失败(错误码: 12038)",
       {kTwo},
       {"download failed: certificate name mismatch: the certificate of mirror.example:443 is "
        "for another name"},
       5},
      {"expired certificate",
       12037,
       "第1连接的第1个url下载数据失败(错误码: 12037)",
       {kTwo},
       {"download failed: expired certificate from mirror.example:443 (or one not yet valid)"},
       5},
      {"handshake",
       12157,
       "第1连接的第1个url下载数据失败(错误码: 12157)",
       {kTwo},
       {"download failed: TLS handshake with mirror.example:443 failed"},
       5},
      {"time-out",
       12002,
       "第1连接的第1个url下载数据失败(错误码: 12002)",
       {kOne},
       {"download failed: the connection to example.org:8080 timed out"},
       6},
      {"stall",
       ZN_ERR_STALLED,
       "接收数据时超时(错误码: -14)",
       {kOne},
       {"download failed: the transfer stalled: no data arrived for more than 300 seconds"},
       6},
      {"disk full",
       ENOSPC,
       "写文件<out/f.bin>失败(错误码: 28)" + one,
       {kOne},
       {"download failed: cannot write out/f.bin: No space left on device"},
       3},
      {"file not created",
       EACCES,
       "创建下载文件<out/f.bin>失败(错误码: 13)",
       {kOne},
       {"download failed: cannot create out/f.bin: Permission denied"},
       3},
      {"digest mismatch",
       ZN_ERR_MD5_MISMATCH,
       "文件的MD5校验不正确(错误码: -15)" + one,
       {kOne},
       {"download failed: digest mismatch: out/f.bin does not match the expected digest and was "
        "removed"},
       7},
      {"a system error that is no file operation",
       ENOMEM,
       "创建互斥量失败(错误码: 12)",
       {kOne},
       {"download failed: system error: Cannot allocate memory"},
       1},
      {"a password never shows",
       12029,
       "第1连接的第1个url下载数据失败(错误码: 12029)",
       {kSecret},
       {"download failed: cannot connect to files.example:80 (connection refused or no route)"},
       4},
      {"every mirror failed",
       12029,
       "第1连接的第2个url下载数据失败(错误码: 12029)" +
           summary(
               {"<R0 E0 B0 S404 L0 D0> ", "<R33 E12029 B0 S0 L0 D0> ", "<R2 E12045 B0 S0 L0 D0> "}),
       {kOne, "http://127.0.0.1:9/f.bin", kTwo},
       {"download failed: every mirror failed", "  mirror 1 (example.org:8080): 404 Not Found",
        "  mirror 2 (127.0.0.1:9): cannot connect (connection refused or no route)",
        "  mirror 3 (mirror.example:443): untrusted certificate (see --ca-certificate)"},
       4},
      {"every mirror failed, groups cut by the message bound",
       ZN_ERR_HTTP_STATUS,
       "第1连接的第1个url返回码为410(错误码: -7)" + summary({"<R0 E0 B0 S503 L0 D0> "}),
       {kOne, kTwo, kSecret},
       {"download failed: every mirror failed", "  mirror 1 (example.org:8080): 410 Gone",
        "  mirror 2 (mirror.example:443): no details", "  mirror 3 (files.example:80): no details"},
       8},
      {"no server left, all for the same reason",
       ZN_ERR_NO_VALID_SERVER,
       "找不到有效的服务器(错误码: -4)" +
           summary({"<R0 E0 B0 S404 L0 D0> ", "<R0 E0 B0 S403 L0 D0> "}),
       {kOne, kTwo},
       {"download failed: every mirror failed", "  mirror 1 (example.org:8080): 404 Not Found",
        "  mirror 2 (mirror.example:443): 403 Forbidden"},
       8},
  };
}

TEST(FailureLines, SayWhatHappenedAndWhere) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const FailureContext context{c.urls, "out/f.bin", std::nullopt};
    EXPECT_EQ(failureLines(c.error, c.message, context), c.lines);
    EXPECT_EQ(exitCodeOf(classifyFailure(c.error, c.message)), c.exitCode);
    for (const std::string& line : failureLines(c.error, c.message, context)) {
      // No internal code, no library text, no password.
      EXPECT_EQ(line.find(std::to_string(c.error)), std::string::npos) << line;
      EXPECT_EQ(line.find("(error "), std::string::npos) << line;
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
      for (const char ch : line) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << line;
    }
  }
}

TEST(FailureLines, NameTheProxyWhenOneIsUsed) {
  const FailureContext context{{kOne}, "f.bin", "http://bob:pw@proxy.example:3128"};
  EXPECT_EQ(failureLines(12029, "第1连接的第1个url下载数据失败(错误码: 12029)", context),
            std::vector<std::string>{"download failed: cannot connect to example.org:8080 through "
                                     "proxy http://bob:***@proxy.example:3128 (connection refused "
                                     "or no route)"});
}

TEST(FailureLines, NothingForSuccess) {
  EXPECT_TRUE(failureLines(ZN_OK, "操作成功完成(错误码: 0)", {{kOne}, "f.bin", {}}).empty());
  EXPECT_EQ(classifyFailure(ZN_OK, ""), FailureKind::kNone);
}

TEST(ExitCodes, OnePerKindAndUsageStaysTwo) {
  std::vector<int> seen;
  for (const ExitCodeInfo& e : kExitCodes) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), e.code), 0);
    seen.push_back(e.code);
    EXPECT_LT(e.code, kExitSignalBase);
    EXPECT_FALSE(e.meaning.empty());
  }
  EXPECT_EQ(exitCodeOf(FailureKind::kNone), 0);
  EXPECT_EQ(exitCodeOf(FailureKind::kOther), 1);
  EXPECT_EQ(exitCodeOf(FailureKind::kUsage), 2);
}

TEST(UrlDisplay, MasksThePasswordAndNamesHostAndPort) {
  const struct {
    const char* url;
    const char* shown;
    const char* hostPort;
  } cases[] = {
      {"http://alice:s3cret@files.example/f.bin", "http://alice:***@files.example/f.bin",
       "files.example:80"},
      {"https://a:b@c@[::1]:8443/x?u=v:w@z", "https://a:***@[::1]:8443/x?u=v:w@z", "[::1]:8443"},
      {"http://alice@files.example:81/", "http://alice@files.example:81/", "files.example:81"},
      {"http://alice:@files.example/", "http://alice:@files.example/", "files.example:80"},
      {"https://files.example", "https://files.example", "files.example:443"},
      {"HTTPS://u:p@h/", "HTTPS://u:***@h/", "h:443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(maskPassword(c.url), c.shown);
    EXPECT_EQ(hostAndPort(c.url), c.hostPort);
  }
  // A refused URL is quoted back masked too.
  EXPECT_EQ(maskPassword("ftp://u:p@h:99999/f"), "ftp://u:***@h:99999/f");
  EXPECT_EQ(maskPassword("not a url u:p@h"), "not a url u:p@h");
}

TEST(HttpReasons, StandardPhrases) {
  EXPECT_EQ(httpReasonPhrase(404), "Not Found");
  EXPECT_EQ(httpReasonPhrase(416), "Range Not Satisfiable");
  EXPECT_EQ(httpReasonPhrase(503), "Service Unavailable");
  EXPECT_EQ(httpReasonPhrase(299), "");
  EXPECT_EQ(describeStatus(500), "500 Internal Server Error");
}

}  // namespace
}  // namespace zebnet::zebget
