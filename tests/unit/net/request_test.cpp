// What goes on the wire, and the head the request hands over.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "httpd/test_server.h"
#include "net_harness.h"

namespace zebnet::net_test {
namespace {

using httpd::RequestRecord;

constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

TEST(RequestHead, IsByteForByteWhatTheEngineHasAlwaysSent) {
  struct Case {
    const char* name;
    net::RequestSpec spec;
    const char* expected;  // after the Host line
  };
  const Case cases[] = {
      {"from byte 0", {}, ""},
      {"an open-ended range",
       {.range = net::ByteRange{.first = 1048576}},
       "Range: bytes=1048576-\r\n"},
      {"a closed range, then the host's lines in order",
       {.range = net::ByteRange{.first = 8192, .last = 16383},
        .headerLines = {"X-First: 1", "X-Second: two", "Cookie: a=b"}},
       "Range: bytes=8192-16383\r\nX-First: 1\r\nX-Second: two\r\nCookie: a=b\r\n"},
      {"a line holding a line break is cut there",
       {.headerLines = {"X-Tag: alpha beta", "X-One: 1\r\nX-Two: 2"}},
       "X-Tag: alpha beta\r\nX-One: 1\r\nX-Two: 2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(AF_INET, kOk);
    ASSERT_TRUE(raw.listening());
    Harness h;
    Sink sink;
    const auto request = h.open(Harness::local(raw.port(), "/f.bin?id=7#part"), sink, c.spec);
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    Harness::close(*request, sink);
    const auto heads = raw.heads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string expected =
        "GET /f.bin?id=7 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(raw.port()) +
        "\r\nAccept: */*\r\nUser-Agent: " + kDefaultAgent +
        "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n" + c.expected + "\r\n";
    EXPECT_EQ(heads[0], expected);
  }
}

TEST(RequestHead, TheSessionAgentIsSentAndAnEmptyOneIsLeftOut) {
  httpd::TestServer server;
  server.addFile("/f.bin", 100, 1);
  for (const std::string agent : {"zebget/1.0 (test)", ""}) {
    SCOPED_TRACE(agent);
    server.clearLog();
    Harness h(agent);
    Sink sink;
    const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    Harness::close(*request, sink);
    const auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("User-Agent"), agent);
    EXPECT_EQ(log[0].header("Expect"), "");
    EXPECT_EQ(log[0].header("Accept-Encoding"), "");
  }
}

TEST(ResponseHead, CarriesTheFieldsTheFirstResponseChecksNeed) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 5);
  struct Case {
    const char* name;
    net::RequestSpec spec;
    uint32_t status;
    uint64_t length;
    bool hasRange;
  };
  const Case cases[] = {
      {"whole file", {}, 200, 1000, false},
      {"open-ended range", {.range = net::ByteRange{.first = 100}}, 206, 900, true},
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink, c.spec);
    EXPECT_EQ(request->head(), nullptr);  // nothing before the response
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    const net::ResponseHead* head = request->head();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->contentLength, c.length);
    EXPECT_EQ(head->acceptRanges, "bytes");
    EXPECT_FALSE(head->chunked);
    ASSERT_EQ(head->contentRange.has_value(), c.hasRange);
    if (c.hasRange) {
      EXPECT_EQ(head->contentRange->value, "bytes 100-999/1000");
      EXPECT_TRUE(head->contentRange->bytes);
      EXPECT_TRUE(head->contentRange->hasSpan);
      EXPECT_EQ(head->contentRange->first, 100);
      EXPECT_EQ(head->contentRange->last, 999);
      EXPECT_TRUE(head->contentRange->hasTotal);
      EXPECT_EQ(head->contentRange->total, 1000);
    }
    Harness::close(*request, sink);
  }
}

TEST(ResponseHead, AbsentFieldsAreAbsent) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 5);
  server.setFaults("/f.bin", httpd::Faults{.omitAcceptRanges = true, .omitContentLength = true});
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  ASSERT_NE(request->head(), nullptr);
  EXPECT_FALSE(request->head()->contentLength.has_value());
  EXPECT_FALSE(request->head()->acceptRanges.has_value());
  EXPECT_FALSE(request->head()->contentRange.has_value());
  Harness::close(*request, sink);
}

TEST(ResponseHead, IsTheFinalResponsesAfterARedirect) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 5);
  server.setFaults("/old.bin", httpd::Faults{.status = 302, .redirectTo = server.url("/f.bin")});
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/old.bin"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  ASSERT_NE(request->head(), nullptr);
  EXPECT_EQ(request->head()->status, 200u);
  EXPECT_EQ(request->head()->contentLength, 1000u);
  Harness::close(*request, sink);
}

TEST(ResponseHead, AnErrorStatusIsAResponseLikeAnyOther) {
  constexpr uint32_t kStatuses[] = {401, 404, 416, 500, 503};
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  for (const uint32_t status : kStatuses) {
    SCOPED_TRACE(status);
    server.setFaults("/f.bin", httpd::Faults{.status = static_cast<int>(status)});
    Sink sink;
    const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    ASSERT_NE(request->head(), nullptr);
    EXPECT_EQ(request->head()->status, status);
    Harness::close(*request, sink);
  }
}

TEST(Open, RefusesATargetItCannotSpeakTo) {
  Harness h;
  Sink sink;
  for (const char* url : {"ftp://127.0.0.1/f.bin", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    const net::OpenResult opened = h.session->open(Harness::target(url), {}, sink);
    EXPECT_EQ(opened.request, nullptr);
    EXPECT_EQ(opened.error, net::kErrorUnrecognizedScheme);
  }
}

}  // namespace
}  // namespace zebnet::net_test
