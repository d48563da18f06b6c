// Responses that are not what HTTP/1.1 promises, and redirects.
#include <gtest/gtest.h>

#include <string>

#include "client_harness.h"
#include "httpd/content.h"
#include "httpd/test_server.h"

namespace zebnet::client_test {
namespace {

// A bad response must still complete the asynchronous send, with result 0 and the error. A hang
// would show as an empty optional once the wait runs out.
TEST(BadResponse, FailsTheSendWithoutAHang) {
  struct Case {
    const char* name;
    httpd::Faults faults;
    uint32_t error;
  };
  // The first three never form a complete head. The last is well formed and fails by its size
  // alone: 300 * 1024 is 307200 bytes in one header.
  const Case cases[] = {
      {"not HTTP at all", httpd::Faults{.rawResponse = "garbage garbage\r\n\r\n"},
       platform::kErrorInvalidServerResponse},
      {"a status line and then the end", httpd::Faults{.rawResponse = "HTTP/1.1 200 OK\r\n"},
       platform::kErrorInvalidServerResponse},
      {"a head cut in the middle",
       httpd::Faults{.rawResponse = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nAccept-Ran"},
       platform::kErrorInvalidServerResponse},
      {"a huge header", httpd::Faults{.extraHeaders = {{"X-Huge", std::string(300 * 1024, 'h')}}},
       platform::kErrorInvalidServerResponse},
  };
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  const auto connect = h.connect(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setFaults("/f.bin", c.faults);
    // Each request gets a fresh probe, because close() expects exactly one closing notice in it
    // and waitCompletion returns the latest result it holds.
    Probe probe;
    const auto request = h.open(connect, "/f.bin", probe);
    const auto sent = h.send(request, probe);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->dwResult, 0u);
    EXPECT_EQ(sent->dwError, c.error);
    h.close(request, probe);
  }
}

TEST(BadResponse, AContentLengthThatCannotBeTrustedFailsTheSend) {
  // libcurl frames the body by one value, a reader would take another: the
  // response has no usable length, and nothing of its body is handed out.
  struct Case {
    const char* name;
    httpd::Faults faults;
  };
  // The file has 1000 bytes, so 10 and 5000 contradict its true length from either side.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit number holds, and the twenty nines
  // exceed even an unsigned one. The 404 case shows that the length is checked whatever the
  // status.
  const Case cases[] = {
      {"digits and then a letter", httpd::Faults{.contentLengthValue = "1000x"}},
      {"beyond 63 bits", httpd::Faults{.contentLengthValue = "99999999999999999999"}},
      {"just beyond 63 bits", httpd::Faults{.contentLengthValue = "9223372036854775808"}},
      {"two that differ, the second smaller",
       httpd::Faults{.extraHeaders = {{"Content-Length", "10"}}}},
      {"two that differ, the second larger",
       httpd::Faults{.extraHeaders = {{"Content-Length", "5000"}}}},
      {"on an error status", httpd::Faults{.status = 404, .contentLengthValue = "14x"}},
  };
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  const auto connect = h.connect(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setFaults("/f.bin", c.faults);
    Probe probe;
    const auto request = h.open(connect, "/f.bin", probe);
    const auto sent = h.send(request, probe);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->dwResult, 0u);
    EXPECT_EQ(sent->dwError, platform::kErrorInvalidServerResponse);
    // A read after the failed send must repeat the send's error and not hand out the body that
    // libcurl may have received.
    const Body body = h.readAll(request, probe);
    EXPECT_TRUE(body.bytes.empty());
    EXPECT_EQ(body.error, platform::kErrorInvalidServerResponse);
    h.close(request, probe);
  }
  // Blanks around the digits and a second equal value are fine.
  for (const httpd::Faults& faults :
       {httpd::Faults{.contentLengthValue = " 1000\t"},
        httpd::Faults{.extraHeaders = {{"Content-Length", "1000"}}}}) {
    // The connect handle is the one the failed requests used, so this also shows that they did not
    // spoil it.
    server.setFaults("/f.bin", faults);
    Probe probe;
    const auto request = h.open(connect, "/f.bin", probe);
    ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
    const Body body = h.readAll(request, probe);
    EXPECT_TRUE(body.ended);
    // The first argument matches the last one given to addFile, which selects the content. The
    // comparison stays inside EXPECT_TRUE so that a failure does not print both bodies.
    EXPECT_TRUE(body.bytes == httpd::contentOf(1, 0, 1000));
    h.close(request, probe);
  }
}

TEST(Redirect, HttpToHttpIsFollowed) {
  httpd::TestServer server;
  // A second server with its own log shows where the redirected request really went.
  httpd::TestServer other;
  other.addFile("/new.bin", 70000, 13);
  server.setFaults("/old.bin", httpd::Faults{.status = 301, .redirectTo = other.url("/new.bin")});
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/old.bin", probe);
  // The caller sees one successful send; the 301 in between is not reported as the response.
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  const Body body = h.readAll(request, probe);
  EXPECT_TRUE(body.ended);
  EXPECT_TRUE(body.bytes == httpd::contentOf(13, 0, 70000));
  h.close(request, probe);
  ASSERT_EQ(other.log().size(), 1u);
  // The engine's lines go along to the new place.
  EXPECT_EQ(other.log()[0].header("Pragma"), "no-cache");
}

TEST(Credentials, AnswerTheirOwnHostsChallenge) {
  httpd::TestServer server;
  // The server refuses every request with 401, so the second attempt fails as well. The send still
  // completes with 1, because a 401 is a response.
  server.setFaults("/auth.bin", httpd::Faults{.status = 401});
  Harness h;
  Probe probe;
  // Credentials belong to the connect handle. The harness's own connect passes empty ones, so the
  // client is called directly here.
  const auto connect = h.client.InternetConnectA(h.session, "127.0.0.1", server.port(), "user",
                                                 "secret", platform::kServiceHttp, 0, 0);
  const auto request = h.open(connect, "/auth.bin", probe);
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  h.close(request, probe);
  const auto log = server.log();
  ASSERT_EQ(log.size(), 2u);  // the challenge, then the answer (refused again here)
  // The first request goes out without credentials; they follow only once the server has asked for
  // them.
  EXPECT_EQ(log[0].header("Authorization"), "");
  // The Basic scheme joins user name and password with a colon and encodes them in base64, so this
  // value depends on both arguments above.
  EXPECT_EQ(log[1].header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST(Credentials, StayWithTheirHostAcrossARedirect) {
  httpd::TestServer server;
  httpd::TestServer other;
  server.setFaults("/old.bin", httpd::Faults{.redirectTo = other.url("/new.bin")});
  other.setFaults("/new.bin", httpd::Faults{.status = 401});
  Harness h;
  Probe probe;
  const auto connect = h.client.InternetConnectA(h.session, "127.0.0.1", server.port(), "user",
                                                 "secret", platform::kServiceHttp, 0, 0);
  const auto request = h.open(connect, "/old.bin", probe);
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  uint32_t status = 0;
  // The length goes in as the size of the buffer, and the number flag asks for a 32-bit value
  // instead of text.
  uint32_t length = sizeof status;
  ASSERT_TRUE(h.client.HttpQueryInfoA(
      request, platform::kQueryStatusCode | platform::kQueryFlagNumber, &status, &length, nullptr));
  // A 401 can only come from the second server, so the redirect was followed.
  EXPECT_EQ(status, 401u);
  h.close(request, probe);
  // The other host's challenge is not answered with this host's password.
  const auto log = other.log();
  // A second entry would be a repeat that answers the challenge.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), "");
}

TEST(Redirect, OnlyHttpAndHttpsAreFollowed) {
  struct Case {
    const char* name;
    const char* location;
  };
  // Each target has a scheme that libcurl itself can support, so the client has to limit redirects
  // to HTTP and HTTPS.
  constexpr Case kCases[] = {
      {"ftp", "ftp://127.0.0.1/file.bin"},
      {"file", "file:///etc/passwd"},
      {"gopher", "gopher://127.0.0.1/"},
  };
  httpd::TestServer server;
  Harness h;
  const auto connect = h.connect(server.port());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server.setFaults("/old.bin", httpd::Faults{.status = 302, .redirectTo = c.location});
    Probe probe;
    const auto request = h.open(connect, "/old.bin", probe);
    const auto sent = h.send(request, probe);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->dwResult, 0u);
    // The refused redirect fails the send; the 302 is not handed to the caller as a response.
    EXPECT_EQ(sent->dwError, platform::kErrorRedirectFailed);
    h.close(request, probe);
  }
}

TEST(Redirect, ALoopEndsAfterTenHops) {
  httpd::TestServer server;
  // The target is the path itself, so only the limit on hops can end the chain.
  server.setFaults("/loop.bin",
                   httpd::Faults{.status = 302, .redirectTo = server.url("/loop.bin")});
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/loop.bin", probe);
  const auto sent = h.send(request, probe);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->dwResult, 0u);
  EXPECT_EQ(sent->dwError, platform::kErrorRedirectFailed);
  h.close(request, probe);
  EXPECT_EQ(server.log().size(), 11u);  // the request and ten redirected ones
}

TEST(ErrorStatus, IsAResponseLikeAnyOther) {
  // 404, 416, 500 and a 401 without credentials complete the send; the
  // caller reads the status.
  constexpr uint32_t kStatuses[] = {401, 404, 416, 500, 503};
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  const auto connect = h.connect(server.port());
  for (const uint32_t status : kStatuses) {
    SCOPED_TRACE(status);
    server.setFaults("/f.bin", httpd::Faults{.status = static_cast<int>(status)});
    Probe probe;
    const auto request = h.open(connect, "/f.bin", probe);
    ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
    // Starts at 0, which is none of the statuses, so the query must have written the value.
    uint32_t got = 0;
    uint32_t length = sizeof got;
    ASSERT_TRUE(h.client.HttpQueryInfoA(
        request, platform::kQueryStatusCode | platform::kQueryFlagNumber, &got, &length, nullptr));
    EXPECT_EQ(got, status);
    h.close(request, probe);
  }
}

}  // namespace
}  // namespace zebnet::client_test
