// The client's inner parts on their own: the body buffer, the response head
// and the error mapping.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/curl_body_buffer.h"
#include "platform/curl_errors.h"
#include "platform/curl_response_headers.h"
#include "platform/http_client.h"
#include "platform/last_error.h"

namespace zebnet::platform::curl {
namespace {

// The string is made room bytes long so that take has somewhere to write, then cut to the count
// take returns. Asking for more than is stored is fine: room 100 with 5 bytes held gives 5.
std::string takeAll(BodyBuffer& buffer, size_t room) {
  std::string out(room, '\0');
  out.resize(buffer.take(out.data(), room));
  return out;
}

TEST(BodyBuffer, KeepsOrderAcrossTheWrap) {
  BodyBuffer buffer(10);
  ASSERT_TRUE(buffer.append("abcdefgh", 8));
  EXPECT_EQ(takeAll(buffer, 6), "abcdef");
  ASSERT_TRUE(buffer.append("ijklmn", 6));  // wraps round the end of the storage
  EXPECT_EQ(buffer.size(), 8u);
  // Two bytes were left and six added. Counting from the start of the 10 bytes of storage, ghi
  // sits at 6 to 8, before the wrap, while jklmn has j at 9 and the rest at 0 to 3, so the second
  // take has to join two pieces.
  EXPECT_EQ(takeAll(buffer, 3), "ghi");
  EXPECT_EQ(takeAll(buffer, 100), "jklmn");
  EXPECT_TRUE(buffer.empty());
}

TEST(BodyBuffer, AcceptsWhileThereIsRoomAndAlwaysWhenEmpty) {
  BodyBuffer buffer(10);
  // Asking stores nothing. If an empty buffer refused a chunk larger than its capacity, that chunk
  // could never get in.
  EXPECT_TRUE(buffer.accepts(50));  // empty: even a chunk larger than the capacity
  ASSERT_TRUE(buffer.append("0123456", 7));
  // Seven bytes are held, so three more fill the 10 exactly and a fourth would be one too many.
  EXPECT_TRUE(buffer.accepts(3));
  EXPECT_FALSE(buffer.accepts(4));
  ASSERT_TRUE(buffer.append("789", 3));
  EXPECT_FALSE(buffer.accepts(1));
  // Drained so that the rule for an empty buffer applies to the 50 bytes that follow.
  takeAll(buffer, 100);
  ASSERT_TRUE(buffer.append(std::string(50, 'x').c_str(), 50));  // grows for it
  EXPECT_EQ(takeAll(buffer, 100), std::string(50, 'x'));
}

TEST(BodyBuffer, GrowsWithoutLosingAWrappedTail) {
  BodyBuffer buffer(8);
  ASSERT_TRUE(buffer.append("abcdef", 6));
  EXPECT_EQ(takeAll(buffer, 4), "abcd");
  ASSERT_TRUE(buffer.append("ghijk", 5));  // ef + ghijk wrapped in 8 bytes
  // Seven bytes are held and ten more make 17, so the storage must grow while its contents are
  // split, with ijk at the front and efgh behind. Copying the old storage straight across would
  // put ijk first. It also shows that append grows where accepts would say no.
  ASSERT_TRUE(buffer.append("lmnopqrstu", 10));
  EXPECT_EQ(takeAll(buffer, 100), "efghijklmnopqrstu");
}

TEST(ResponseHeaders, AStatusLineStartsAfresh) {
  ResponseHeaders head;
  head.add("HTTP/1.1 302 Found\r\n");
  head.add("Location: http://b/\r\n");
  head.add("Content-Length: 5\r\n");
  EXPECT_EQ(head.add("\r\n"), ResponseHeaders::Line::kEnd);
  EXPECT_TRUE(head.isRedirect());
  EXPECT_TRUE(head.mayBeSuperseded(false));
  // The same object takes the next head without a reset: the status line drops the fields of the
  // redirect, which is why Location is not found below, and makes the head incomplete again.
  head.add("HTTP/1.1 206 Partial Content\r\n");
  head.add("Content-Length:   1234  \r\n");
  head.add("X-Folded: one\r\n");
  head.add("\t two\r\n");
  EXPECT_FALSE(head.complete());
  head.add("\r\n");
  EXPECT_TRUE(head.complete());
  EXPECT_EQ(head.status(), 206u);
  std::string value;
  // Names match whatever their case, and the blanks around the value are removed.
  ASSERT_TRUE(head.find("content-length", 0, value));
  EXPECT_EQ(value, "1234");
  EXPECT_FALSE(head.find("Location", 0, value));
  // A line that starts with a blank continues the field before it, joined by a single space.
  ASSERT_TRUE(head.find("X-Folded", 0, value));
  EXPECT_EQ(value, "one two");
  // Once the head is complete a further field is ignored, as libcurl passes the trailers of a
  // chunked body the same way.
  EXPECT_EQ(head.add("X-Trailer: 1\r\n"), ResponseHeaders::Line::kIgnored);
}

TEST(ResponseHeaders, WhichHeadsLibcurlMayActOn) {
  struct Case {
    const char* status;
    const char* field;
    bool credentials;
    bool superseded;
  };
  // A redirect status needs its Location, and a Location on a 404 counts for nothing. A 401 may be
  // followed by another head only when there are credentials to answer it with, while a 407 may be
  // even without them.
  constexpr Case kCases[] = {
      {"HTTP/1.1 100 Continue", "", false, true},
      {"HTTP/1.1 200 OK", "", true, false},
      {"HTTP/1.1 301 Moved", "Location: /x", false, true},
      {"HTTP/1.1 304 Not Modified", "", false, false},
      {"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic", false, false},
      {"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic", true, true},
      {"HTTP/1.1 407 Proxy Authentication Required", "", false, true},
      {"HTTP/1.1 404 Not Found", "Location: /x", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    ResponseHeaders head;
    head.add(c.status);
    // An empty field must be skipped, because adding an empty line would end the head. The lines
    // here carry no line ending, which add accepts too.
    if (*c.field != '\0') head.add(c.field);
    head.add("");
    EXPECT_EQ(head.mayBeSuperseded(c.credentials), c.superseded);
  }
}

TEST(ResponseHeaders, DuplicatesAreFoundByIndex) {
  ResponseHeaders head;
  head.add("HTTP/1.1 200 OK");
  head.add("Set-Cookie: a=1");
  head.add("Set-Cookie: b=2");
  std::string value;
  ASSERT_TRUE(head.find("Set-Cookie", 1, value));
  // The index counts from 0 among fields of the same name, so 1 is the second cookie and 2 is past
  // the end.
  EXPECT_EQ(value, "b=2");
  EXPECT_FALSE(head.find("Set-Cookie", 2, value));
}

// Builds a complete 200 head around the given fields. The status line has to go in first, since it
// would discard fields added before it.
ResponseHeaders headOf(std::initializer_list<const char*> fields) {
  ResponseHeaders head;
  head.add("HTTP/1.1 200 OK\r\n");
  for (const char* field : fields) head.add(field);
  head.add("\r\n");
  return head;
}

TEST(ResponseHeaders, ChunkedIsNamedByTransferEncoding) {
  struct Case {
    std::initializer_list<const char*> fields;
    bool chunked;
  };
  // The coding counts in any letter case, after another coding in a list, or in a second field. It
  // must match as a whole word and under the exact field name, so chunkedx and the X- field do not
  // count.
  const Case cases[] = {
      {{}, false},
      {{"Content-Length: 10"}, false},
      {{"Transfer-Encoding: chunked"}, true},
      {{"transfer-encoding:  Chunked "}, true},
      {{"Transfer-Encoding: gzip, chunked"}, true},
      {{"Transfer-Encoding: gzip", "Transfer-Encoding: chunked"}, true},
      {{"Transfer-Encoding: gzip"}, false},
      {{"Transfer-Encoding: chunkedx"}, false},
      {{"X-Transfer-Encoding: chunked"}, false},
  };
  for (const Case& c : cases) {
    const ResponseHeaders head = headOf(c.fields);
    // The empty list has no first element to print, hence the test of its size.
    EXPECT_EQ(head.chunked(), c.chunked) << (c.fields.size() > 0 ? *c.fields.begin() : "none");
  }
}

TEST(ResponseHeaders, OnlyOneWellFormedContentLengthIsTrusted) {
  struct Case {
    std::initializer_list<const char*> fields;
    bool trusted;
  };
  // Having no field at all passes. Repeated fields are compared as numbers, so 12 and 012 agree
  // and leading zeros do not overflow. The largest accepted value is 2 to the 63rd minus 1; one
  // more is refused, as are signs, inner blanks and a comma list, even of equal values.
  const Case cases[] = {
      {{}, true},
      {{"Content-Length: 0"}, true},
      {{"Content-Length: 1048576"}, true},
      {{"Content-Length:  \t42 \t"}, true},
      {{"Content-Length: 9223372036854775807"}, true},
      {{"Content-Length: 000000000000000000000000000012"}, true},
      {{"Content-Length: 12", "content-length: 12"}, true},
      {{"Content-Length: 12", "Content-Length: 012"}, true},
      {{"Content-Length: 9223372036854775808"}, false},
      {{"Content-Length: 99999999999999999999"}, false},
      {{"Content-Length: 12x"}, false},
      {{"Content-Length: x12"}, false},
      {{"Content-Length: -5"}, false},
      {{"Content-Length: +5"}, false},
      {{"Content-Length: 1 2"}, false},
      {{"Content-Length: 12, 12"}, false},
      {{"Content-Length:"}, false},
      {{"Content-Length: 12", "Content-Length: 13"}, false},
      {{"Content-Length: 12", "Content-Length: abc"}, false},
  };
  for (const Case& c : cases) {
    // All the fields go into the message, because several cases begin with the same one.
    std::string text;
    for (const char* field : c.fields) text += std::string(field) + " | ";
    const ResponseHeaders head = headOf(c.fields);
    EXPECT_EQ(head.contentLengthTrusted(), c.trusted) << text;
  }
}

TEST(ErrorMapping, PartialFileEndsOnlyABodyWithALength) {
  EXPECT_TRUE(endsBody(CURLE_OK, false));
  EXPECT_TRUE(endsBody(CURLE_OK, true));
  // The flag decides this code alone among those tried: with false a partial file still counts as
  // the end of the body, with true it is a failure. The mapping at the end of the test is the
  // error for the failing case.
  EXPECT_TRUE(endsBody(CURLE_PARTIAL_FILE, false));
  EXPECT_FALSE(endsBody(CURLE_PARTIAL_FILE, true));
  EXPECT_FALSE(endsBody(CURLE_RECV_ERROR, false));
  EXPECT_EQ(mapTransferError(CURLE_PARTIAL_FILE, {}), kErrorConnectionAborted);
}

TEST(ErrorMapping, FromCurlCodes) {
  struct Case {
    CURLcode code;
    FailureFacts facts;
    uint32_t error;
  };
  // The code alone does not settle the error. CURLE_RECV_ERROR is a reset with ECONNRESET but an
  // abort without it, a malformed URL becomes a failed redirect while one is being followed, and
  // running out of memory while reading the head is blamed on the response.
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, {}, kErrorTimeout},
      {CURLE_COULDNT_RESOLVE_HOST, {}, kErrorNameNotResolved},
      {CURLE_COULDNT_RESOLVE_PROXY, {}, kErrorNameNotResolved},
      {CURLE_COULDNT_CONNECT, {}, kErrorCannotConnect},
      {CURLE_RECV_ERROR, {.osErrno = ECONNRESET}, kErrorConnectionReset},
      {CURLE_SEND_ERROR, {.osErrno = EPIPE}, kErrorConnectionReset},
      {CURLE_RECV_ERROR, {}, kErrorConnectionAborted},
      {CURLE_GOT_NOTHING, {}, kErrorInvalidServerResponse},
      {CURLE_WEIRD_SERVER_REPLY, {}, kErrorInvalidServerResponse},
      {CURLE_UNSUPPORTED_PROTOCOL, {}, kErrorInvalidServerResponse},
      {CURLE_UNSUPPORTED_PROTOCOL, {.followingRedirect = true}, kErrorRedirectFailed},
      {CURLE_TOO_MANY_REDIRECTS, {}, kErrorRedirectFailed},
      {CURLE_URL_MALFORMAT, {}, kErrorInvalidUrl},
      {CURLE_URL_MALFORMAT, {.followingRedirect = true}, kErrorRedirectFailed},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 20}, kErrorInvalidCa},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 0}, kErrorSecureChannel},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 62}, kErrorSecureChannel},
      {CURLE_SSL_CACERT_BADFILE, {}, kErrorInvalidCa},
      {CURLE_SSL_CONNECT_ERROR, {}, kErrorSecureChannel},
      {CURLE_OUT_OF_MEMORY, {}, kErrorOutOfMemory},
      {CURLE_OUT_OF_MEMORY, {.readingHead = true}, kErrorInvalidServerResponse},
      {CURLE_WRITE_ERROR, {}, kErrorConnectionAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(mapTransferError(c.code, c.facts), c.error);
  }
}

}  // namespace
}  // namespace zebnet::platform::curl
