// Responses that are not what HTTP/1.1 promises, redirects and credentials.
#include <gtest/gtest.h>

#include <string>

#include "httpd/content.h"
#include "httpd/test_server.h"
#include "net_harness.h"

namespace zebnet::net_test {
namespace {

TEST(BadResponse, FailsTheSendWithoutAHang) {
  const std::string payload(1000, 'b');
  const auto withLengths = [&](const std::string& fields) {
    return "HTTP/1.1 200 OK\r\n" + fields + "Connection: close\r\n\r\n" + payload;
  };
  struct Case {
    const char* name;
    httpd::Faults faults;
  };
  const Case cases[] = {
      {"not HTTP at all", httpd::Faults{.rawResponse = "garbage garbage\r\n\r\n"}},
      {"a status line and then the end", httpd::Faults{.rawResponse = "HTTP/1.1 200 OK\r\n"}},
      {"a head cut in the middle",
       httpd::Faults{.rawResponse = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nAccept-Ran"}},
      {"a huge header", httpd::Faults{.extraHeaders = {{"X-Huge", std::string(300 * 1024, 'h')}}}},
      // libcurl frames the body by one value, a reader would take another:
      // the response has no usable length, and nothing of its body is
      // handed out.
      {"a length of digits and then a letter",
       httpd::Faults{.rawResponse = withLengths("Content-Length: 1000x\r\n")}},
      {"a length beyond 63 bits",
       httpd::Faults{.rawResponse = withLengths("Content-Length: 9223372036854775808\r\n")}},
      {"a negative length", httpd::Faults{.rawResponse = withLengths("Content-Length: -5\r\n")}},
      {"two lengths that differ",
       httpd::Faults{.rawResponse = withLengths("Content-Length: 1000\r\nContent-Length: 10\r\n")}},
      {"a bad length on an error status",
       httpd::Faults{.rawResponse = "HTTP/1.1 404 Not Found\r\nContent-Length: 14x\r\n"
                                    "Connection: close\r\n\r\nnot found here"}},
  };
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setFaults("/f.bin", c.faults);
    Sink sink;
    const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
    EXPECT_EQ(Harness::send(*request, sink), net::kErrorInvalidServerResponse);
    EXPECT_EQ(request->head(), nullptr);
    const Body body = Harness::readAll(*request, sink);
    EXPECT_TRUE(body.bytes.empty());
    EXPECT_EQ(body.error, net::kErrorInvalidServerResponse);
    Harness::close(*request, sink);
  }
}

TEST(BadResponse, BlanksAroundTheLengthAndASecondEqualOneAreFine) {
  const std::string body = httpd::contentOf(1, 0, 1000);
  httpd::TestServer server;
  Harness h;
  for (const char* fields :
       {"Content-Length:  1000\t\r\n", "Content-Length: 1000\r\ncontent-length: 01000\r\n"}) {
    SCOPED_TRACE(fields);
    server.setFaults("/f.bin", httpd::Faults{.rawResponse = std::string("HTTP/1.1 200 OK\r\n") +
                                                            fields + "\r\n" + body});
    Sink sink;
    const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    EXPECT_EQ(request->head()->contentLength, 1000u);
    const Body got = Harness::readAll(*request, sink);
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(got.bytes == body);
    Harness::close(*request, sink);
  }
}

TEST(Redirect, HttpToHttpIsFollowedWithTheSameLines) {
  httpd::TestServer server;
  httpd::TestServer other;
  other.addFile("/new.bin", 70000, 13);
  server.setFaults("/old.bin", httpd::Faults{.status = 301, .redirectTo = other.url("/new.bin")});
  Harness h;
  Sink sink;
  const auto request =
      h.open(Harness::local(server.port(), "/old.bin"), sink, {.headerLines = {"X-Tag: kept"}});
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  const Body body = Harness::readAll(*request, sink);
  EXPECT_TRUE(body.ended);
  EXPECT_TRUE(body.bytes == httpd::contentOf(13, 0, 70000));
  Harness::close(*request, sink);
  ASSERT_EQ(other.log().size(), 1u);
  EXPECT_EQ(other.log()[0].header("Pragma"), "no-cache");
  EXPECT_EQ(other.log()[0].header("X-Tag"), "kept");
}

TEST(Redirect, OnlyHttpAndHttpsAreFollowed) {
  constexpr const char* kLocations[] = {"ftp://127.0.0.1/file.bin", "file:///etc/passwd",
                                        "gopher://127.0.0.1/"};
  httpd::TestServer server;
  Harness h;
  for (const char* location : kLocations) {
    SCOPED_TRACE(location);
    server.setFaults("/old.bin", httpd::Faults{.status = 302, .redirectTo = location});
    Sink sink;
    const auto request = h.open(Harness::local(server.port(), "/old.bin"), sink);
    EXPECT_EQ(Harness::send(*request, sink), net::kErrorRedirectFailed);
    Harness::close(*request, sink);
  }
}

TEST(Redirect, ALoopEndsAfterTenHops) {
  httpd::TestServer server;
  server.setFaults("/loop.bin",
                   httpd::Faults{.status = 302, .redirectTo = server.url("/loop.bin")});
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/loop.bin"), sink);
  EXPECT_EQ(Harness::send(*request, sink), net::kErrorRedirectFailed);
  Harness::close(*request, sink);
  EXPECT_EQ(server.log().size(), 11u);  // the request and ten redirected ones
}

TEST(Credentials, AnswerTheirOwnHostsChallenge) {
  httpd::TestServer server;
  server.setFaults("/auth.bin", httpd::Faults{.status = 401});
  Harness h;
  Sink sink;
  const auto request =
      h.open(Harness::target("http://user:secret@127.0.0.1:" + std::to_string(server.port()) +
                             "/auth.bin"),
             sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  EXPECT_EQ(request->head()->status, 401u);
  Harness::close(*request, sink);
  const auto log = server.log();
  ASSERT_EQ(log.size(), 2u);  // the challenge, then the answer (refused again here)
  EXPECT_EQ(log[0].header("Authorization"), "");
  EXPECT_EQ(log[1].header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST(Credentials, StayWithTheirHostAcrossARedirect) {
  httpd::TestServer server;
  httpd::TestServer other;
  server.setFaults("/old.bin", httpd::Faults{.redirectTo = other.url("/new.bin")});
  other.setFaults("/new.bin", httpd::Faults{.status = 401});
  Harness h;
  Sink sink;
  const auto request = h.open(
      Harness::target("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/old.bin"),
      sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  EXPECT_EQ(request->head()->status, 401u);
  Harness::close(*request, sink);
  const auto log = other.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), "");
}

}  // namespace
}  // namespace zebnet::net_test
