// What goes on the wire: exactly the header lines the engine asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_harness.h"
#include "httpd/test_server.h"
#include "platform/last_error.h"

namespace zebnet::client_test {
namespace {

using httpd::RequestRecord;

// Names of the request's header lines in order, without Host (libcurl's).
std::vector<std::string> namesAfterHost(const RequestRecord& record) {
  std::vector<std::string> names;
  for (const auto& [name, value] : record.headers) {
    // The match is exact and case-sensitive, and duplicates stay in the list. Comparing the result
    // with an expected vector therefore checks the order, the spelling and the number of lines all
    // at once.
    if (name != "Host") names.push_back(name);
  }
  return names;
}

// Walks the whole list instead of stopping at the first match, so a line sent twice gives 2.
int count(const RequestRecord& record, const std::string& name) {
  int n = 0;
  for (const auto& [fieldName, value] : record.headers) n += fieldName == name ? 1 : 0;
  return n;
}

// One row of the table test. expectedNames is in wire order with Host left out, and an empty
// expectedRange also means that the record's hasRange must be false.
struct Case {
  const char* name;
  const char* added;  // HttpAddRequestHeadersA text, "" for none
  std::vector<std::string> expectedNames;
  const char* expectedRange;  // "" when none
};

TEST(RequestHeaders, CarryExactlyTheLinesAsked) {
  const Case cases[] = {
      {"no range at position 0", "", {"Accept", "User-Agent", "Pragma", "Cache-Control"}, ""},
      {"open-ended range",
       "Range: bytes=1048576-\r\n",
       {"Accept", "User-Agent", "Pragma", "Cache-Control", "Range"},
       "bytes=1048576-"},
      {"range, then the host's lines in order",
       "Range: bytes=8192-\r\nX-First: 1\r\nX-Second: two\r\nCookie: a=b\r\n",
       {"Accept", "User-Agent", "Pragma", "Cache-Control", "Range", "X-First", "X-Second",
        "Cookie"},
       "bytes=8192-"},
  };
  httpd::TestServer server;
  server.addFile("/f.bin", 2 << 20, 3);
  Harness h;
  const auto connect = h.connect(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one server and one session, so the log is emptied first. Without this the
    // second row would find two records and fail the size check below.
    server.clearLog();
    Probe probe;
    const auto request = h.open(connect, "/f.bin?id=7", probe);
    ASSERT_NE(request, nullptr);
    // Empty text skips the call altogether, so that row shows what the client sends when nothing
    // was added. The length -1 means the text runs to its terminating NUL.
    if (*c.added != '\0') {
      ASSERT_TRUE(h.client.HttpAddRequestHeadersA(request, c.added, -1, platform::kAddReqFlagAdd));
    }
    const auto sent = h.send(request, probe);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->dwResult, 1u);
    // The probe lives for one round only and its address is the request's context value, so the
    // request has to be closed before the round ends.
    h.close(request, probe);

    const auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    const RequestRecord& record = log[0];
    EXPECT_EQ(record.method, "GET");
    EXPECT_EQ(record.target, "/f.bin?id=7");
    EXPECT_EQ(namesAfterHost(record), c.expectedNames);
    EXPECT_EQ(record.header("Accept"), "*/*");
    EXPECT_EQ(count(record, "Accept"), 1);
    EXPECT_EQ(record.header("User-Agent"), kDefaultAgent);
    EXPECT_EQ(record.header("Pragma"), "no-cache");
    EXPECT_EQ(record.header("Cache-Control"), "no-cache");
    EXPECT_EQ(record.header("Range"), c.expectedRange);
    EXPECT_EQ(record.hasRange, *c.expectedRange != '\0');
  }
}

TEST(RequestHeaders, ExtraLinesKeepTheirValues) {
  httpd::TestServer server;
  server.addFile("/f.bin", 100, 1);
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/f.bin", probe);
  ASSERT_TRUE(h.client.HttpAddRequestHeadersA(request, "X-Tag: alpha beta\r\n", -1,
                                              platform::kAddReqFlagAdd));
  // The length 14 cuts the text inside its line ending: "X-Counted: 12" is 13 characters and the
  // carriage return is the 14th. The line feed and "ignored" fall outside, and the value must
  // still arrive as a plain "12".
  ASSERT_TRUE(h.client.HttpAddRequestHeadersA(request, "X-Counted: 12\r\nignored", 14,
                                              platform::kAddReqFlagAdd));
  ASSERT_TRUE(h.send(request, probe).has_value());
  h.close(request, probe);
  const auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("X-Tag"), "alpha beta");
  EXPECT_EQ(log[0].header("X-Counted"), "12");
  // A missing line reads as empty text. These two are names libcurl can add by itself under some
  // settings, so their absence is checked explicitly.
  EXPECT_EQ(log[0].header("Expect"), "");
  EXPECT_EQ(log[0].header("Accept-Encoding"), "");
}

TEST(RequestHeaders, TheSessionAgentIsSent) {
  httpd::TestServer server;
  server.addFile("/f.bin", 100, 1);
  // The agent belongs to the session, so it is given when the harness is built and not per
  // request.
  Harness h("zebget/1.0 (test)");
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/f.bin", probe);
  ASSERT_TRUE(h.send(request, probe).has_value());
  h.close(request, probe);
  const auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("User-Agent"), "zebget/1.0 (test)");
}

TEST(RequestHeaders, OnlyGetIsOffered) {
  httpd::TestServer server;
  Harness h;
  Probe probe;
  const auto connect = h.connect(server.port());
  // The method is refused when the request is opened, before any send. No handle comes back, so
  // there is nothing to close and the probe is never waited on.
  EXPECT_EQ(h.client.HttpOpenRequestA(connect, "POST", "/", "HTTP/1.1", nullptr, nullptr, 0,
                                      probe.context()),
            nullptr);
  EXPECT_EQ(platform::GetLastError(), 87u);
}

}  // namespace
}  // namespace zebnet::client_test
