// The pure parts of the client: the response head parsed once, the body
// buffer that lends its bytes, and how a transfer's end is read.
#include "net/head_parser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>

#include "net/body_buffer.h"
#include "net/curl_errors.h"
#include "net/errors.h"

namespace zebnet::net {
namespace {

// Feeds a whole head in the order it would arrive: status line, fields, then the blank line that
// ends it. The fields are passed without a line ending while the status line has one, so the
// parser has to take both forms.
HeadParser headOf(std::initializer_list<const char*> fields, const char* status = "200 OK") {
  HeadParser head;
  head.add(std::string("HTTP/1.1 ") + status + "\r\n");
  for (const char* field : fields) head.add(field);
  head.add("\r\n");
  return head;
}

TEST(HeadParser, ChunkedIsNamedByTransferEncoding) {
  struct Case {
    std::initializer_list<const char*> fields;
    bool chunked;
  };
  // The coding is matched as a whole word in any case, and may stand last in a list or in a later
  // field of the same name. "chunkedx" and "X-Transfer-Encoding" guard against matching only a
  // part of the value or of the name.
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
    const HeadParser head = headOf(c.fields);
    // The first field names the failing case; an empty list has no first element to dereference.
    EXPECT_EQ(head.chunked(), c.chunked) << (c.fields.size() > 0 ? *c.fields.begin() : "none");
    // The direct question and the parsed head must agree, since callers may use either.
    EXPECT_EQ(head.parsed().chunked, c.chunked);
  }
}

TEST(HeadParser, OnlyOneWellFormedContentLengthIsTrusted) {
  struct Case {
    std::initializer_list<const char*> fields;
    // Having no Content-Length at all also counts as trusted; false means that one was sent but
    // cannot be relied on.
    bool trusted;
    uint64_t length;  // when trusted and present
  };
  // A length is digits only, with blanks allowed around it, and at most 9223372036854775807, the
  // largest signed 64-bit value; one more is refused. Size is judged by value and not by the
  // number of digits, so a long run of leading zeros is fine. Repeated fields must agree in value:
  // 12 and 012 do, 12 and 13 do not. A list inside one field, "12, 12", is refused even though its
  // parts agree.
  const Case cases[] = {
      {{}, true, 0},
      {{"Content-Length: 0"}, true, 0},
      {{"Content-Length: 1048576"}, true, 1048576},
      {{"Content-Length:  \t42 \t"}, true, 42},
      {{"Content-Length: 9223372036854775807"}, true, 9223372036854775807u},
      {{"Content-Length: 000000000000000000000000000012"}, true, 12},
      {{"Content-Length: 12", "content-length: 12"}, true, 12},
      {{"Content-Length: 12", "Content-Length: 012"}, true, 12},
      {{"Content-Length: 9223372036854775808"}, false, 0},
      {{"Content-Length: 99999999999999999999"}, false, 0},
      {{"Content-Length: 12x"}, false, 0},
      {{"Content-Length: x12"}, false, 0},
      {{"Content-Length: -5"}, false, 0},
      {{"Content-Length: +5"}, false, 0},
      {{"Content-Length: 1 2"}, false, 0},
      {{"Content-Length: 12, 12"}, false, 0},
      {{"Content-Length:"}, false, 0},
      {{"Content-Length: 12", "Content-Length: 13"}, false, 0},
      {{"Content-Length: 12", "Content-Length: abc"}, false, 0},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const char* field : c.fields) text += std::string(field) + " | ";
    const HeadParser head = headOf(c.fields);
    EXPECT_EQ(head.contentLengthTrusted(), c.trusted) << text;
    // With no fields the head is trusted but holds no length to compare.
    if (c.trusted && c.fields.size() > 0) {
      EXPECT_EQ(head.parsed().contentLength, c.length) << text;
    }
  }
}

TEST(HeadParser, TheFinalHeadIsTheOneKept) {
  HeadParser head;
  head.add("HTTP/1.1 302 Found\r\n");
  head.add("Location: /elsewhere\r\n");
  head.add("Content-Length: 5\r\n");
  head.add("\r\n");
  // A redirect may be followed by another head even without credentials, so this one is not yet
  // final.
  EXPECT_TRUE(head.mayBeSuperseded(false));
  // A new status line after a finished head starts afresh: nothing of the 302 may leak into the
  // 200.
  head.add("HTTP/1.1 200 OK\r\n");
  head.add("Accept-Ranges: bytes\r\n");
  head.add("X-Folded: a\r\n");
  // A line that starts with a blank continues the field before it. The blanks shrink to one space,
  // so "a" and "  b" give "a b".
  head.add("  b\r\n");
  head.add("\r\n");
  EXPECT_FALSE(head.mayBeSuperseded(false));
  const ResponseHead parsed = head.parsed();
  EXPECT_EQ(parsed.status, 200u);
  // The length of 5 belonged to the redirect's body; keeping it would cut the real body short.
  EXPECT_FALSE(parsed.contentLength.has_value());
  EXPECT_EQ(parsed.acceptRanges, "bytes");
  EXPECT_FALSE(parsed.contentRange.has_value());
  std::string folded;
  ASSERT_TRUE(head.find("X-Folded", 0, folded));
  EXPECT_EQ(folded, "a b");
  // A challenge is answered by libcurl only with credentials to answer it.
  EXPECT_TRUE(headOf({}, "401 Unauthorized").mayBeSuperseded(true));
  EXPECT_FALSE(headOf({}, "401 Unauthorized").mayBeSuperseded(false));
  // A status that is not all digits gives 0, not the 20 that could be read from its start.
  EXPECT_EQ(headOf({}, "20x Odd").parsed().status, 0u);
}

TEST(HeadParser, ContentRangeIsReadAsTheFirstResponseChecksReadIt) {
  // After "bytes" in any case: an optionally signed decimal, a dash, another
  // (blanks allowed around them, values saturating), then a total after a
  // slash ("*" is none).
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* value;
    // "bytes" tells that the unit matched, "span" that both ends were read. The unit can match
    // without a span, as in "bytes 100-", but there is no span without the unit.
    bool bytes, span;
    int64_t first, last;
    bool hasTotal;
    int64_t total;
  };
  constexpr Case kCases[] = {
      {"bytes 100-499/500", true, true, 100, 499, true, 500},
      {"bytes   100 - 499 / 500", true, true, 100, 499, true, 500},
      {"bytes100-499/500", true, true, 100, 499, true, 500},
      {"bytes 100-499", true, true, 100, 499, false, 0},
      {"bytes 0-0/1", true, true, 0, 0, true, 1},
      {"bytes -5--1/9", true, true, -5, -1, true, 9},
      {"bytes 100-", true, false, 0, 0, false, 0},
      {"bytes 100 499/500", true, false, 0, 0, false, 0},
      {"bytes */500", true, false, 0, 0, false, 0},
      {"bytes=100-499/500", true, false, 0, 0, false, 0},
      {"items 100-499/500", false, false, 0, 0, false, 0},
      {"", false, false, 0, 0, false, 0},
      {"BYTES 1-2/3", true, true, 1, 2, true, 3},
      {"Bytes 1-99999999999999999999/5", true, true, 1, kMax, true, 5},
      {"bytes 100-499/*", true, true, 100, 499, false, 0},
      {"bytes 100-499 / 8000", true, true, 100, 499, true, 8000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    const ContentRange got = parseContentRange(c.value);
    // The text is kept as it came, even when nothing in it could be read.
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.bytes, c.bytes);
    // Fatal, because the ends mean something only when a span was found.
    ASSERT_EQ(got.hasSpan, c.span);
    if (c.span) {
      EXPECT_EQ(got.first, c.first);
      EXPECT_EQ(got.last, c.last);
    }
    ASSERT_EQ(got.hasTotal, c.hasTotal);
    if (c.hasTotal) {
      EXPECT_EQ(got.total, c.total);
    }
  }
}

TEST(BodyBuffer, LendsInPlaceAndKeepsTheLentBytesUntilTheNextLend) {
  // 16 bytes of storage, lent in views of at most 6.
  BodyBuffer buffer(16, 6);
  ASSERT_TRUE(buffer.append("abcdefghij", 10));
  const std::span<const char> first = buffer.lend();
  ASSERT_EQ(std::string(first.data(), first.size()), "abcdef");
  // size() counts lent and unread bytes, 6 + 4; unread() counts only the 4 still to be lent.
  EXPECT_EQ(buffer.size(), 10u);
  EXPECT_EQ(buffer.unread(), 4u);
  // The lent bytes still take room: only 6 more fit.
  EXPECT_TRUE(buffer.accepts(6));
  // 16 less the 10 held leaves 6, so a seventh byte would overwrite the view still in use.
  EXPECT_FALSE(buffer.accepts(7));
  ASSERT_TRUE(buffer.append("klmnop", 6));  // up to the end of the storage
  EXPECT_EQ(std::string(first.data(), first.size()), "abcdef");
  // Asking for the next view gives the first one back: places 0 to 5 are free again, and this view
  // covers 6 to 11.
  const std::span<const char> second = buffer.lend();
  EXPECT_EQ(std::string(second.data(), second.size()), "ghijkl");
  EXPECT_EQ(second.data(), first.data() + 6);  // the same storage, further on
  ASSERT_TRUE(buffer.append("qrstuv", 6));     // into the start the first view gave back
  // A view is one unbroken piece, so it stops at place 15 with 4 bytes although 6 are allowed; the
  // wrapped bytes wait for the next lend.
  const std::span<const char> third = buffer.lend();
  EXPECT_EQ(std::string(third.data(), third.size()), "mnop");  // up to the end of the storage
  const std::span<const char> fourth = buffer.lend();
  EXPECT_EQ(std::string(fourth.data(), fourth.size()), "qrstuv");
  EXPECT_EQ(fourth.data(), first.data());
  // A lend that finds nothing still gives back the last view, which is why the size drops to 0.
  EXPECT_TRUE(buffer.lend().empty());
  EXPECT_EQ(buffer.size(), 0u);
}

// A paced reader takes only what it may: the rest stays for the next lend.
TEST(BodyBuffer, ALendTakesNoMoreThanAskedFor) {
  BodyBuffer buffer(16, 6);
  ASSERT_TRUE(buffer.append("abcdefghij", 10));
  // The shortest bound wins: what is asked for, the view limit, or what is there.
  const std::span<const char> one = buffer.lend(1);
  EXPECT_EQ(std::string(one.data(), one.size()), "a");
  EXPECT_EQ(buffer.unread(), 9u);
  const std::span<const char> more = buffer.lend(100);  // the view's own bound still holds
  EXPECT_EQ(std::string(more.data(), more.size()), "bcdefg");
  // 10 bytes less 1 and 6 leaves exactly 3.
  const std::span<const char> rest = buffer.lend(3);
  EXPECT_EQ(std::string(rest.data(), rest.size()), "hij");
  EXPECT_TRUE(buffer.lend(5).empty());
}

TEST(BodyBuffer, AnEmptyBufferTakesAChunkLargerThanItself) {
  BodyBuffer buffer(4, 64);
  // An empty buffer has to accept any chunk, or one larger than its storage could never get
  // through.
  EXPECT_TRUE(buffer.accepts(10));
  ASSERT_TRUE(buffer.append("0123456789", 10));
  // Once it holds 10 bytes against a size of 4, even a single byte has to wait.
  EXPECT_FALSE(buffer.accepts(1));
  const std::span<const char> all = buffer.lend();
  EXPECT_EQ(std::string(all.data(), all.size()), "0123456789");
  buffer.clear();
  EXPECT_TRUE(buffer.lend().empty());
}

TEST(TransferEnd, PartialFileEndsOnlyABodyWithALength) {
  // The flag matters only for CURLE_PARTIAL_FILE: with false the body counts as ended, with true
  // as broken off. CURLE_OK ends it either way, and a receive error does not even with false.
  EXPECT_TRUE(curl::endsBody(CURLE_OK, false));
  EXPECT_TRUE(curl::endsBody(CURLE_OK, true));
  EXPECT_TRUE(curl::endsBody(CURLE_PARTIAL_FILE, false));
  EXPECT_FALSE(curl::endsBody(CURLE_PARTIAL_FILE, true));
  EXPECT_FALSE(curl::endsBody(CURLE_RECV_ERROR, false));
  EXPECT_EQ(curl::mapTransferError(CURLE_PARTIAL_FILE, {}), kErrorConnectionAborted);
}

TEST(TransferEnd, LibcurlCodesBecomeClientNumbers) {
  struct Case {
    CURLcode code;
    // What is known besides the code; the same libcurl code can map to different errors depending
    // on it.
    curl::FailureFacts facts;
    uint32_t error;
  };
  // Rows that share a code show what the facts decide. CURLE_RECV_ERROR is a reset with ECONNRESET
  // but an abort without an errno. An unsupported protocol blames the redirect only while one is
  // being followed. Out of memory while reading the head is blamed on the server's response. A
  // failed peer verification splits three ways by tlsVerifyResult, and 0, which carries no detail,
  // falls to the name error.
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, {}, kErrorTimeout},
      {CURLE_COULDNT_RESOLVE_HOST, {}, kErrorNameNotResolved},
      {CURLE_COULDNT_CONNECT, {}, kErrorCannotConnect},
      {CURLE_RECV_ERROR, {.osErrno = ECONNRESET}, kErrorConnectionReset},
      {CURLE_SEND_ERROR, {.osErrno = EPIPE}, kErrorConnectionReset},
      {CURLE_RECV_ERROR, {}, kErrorConnectionAborted},
      {CURLE_GOT_NOTHING, {}, kErrorInvalidServerResponse},
      {CURLE_UNSUPPORTED_PROTOCOL, {.followingRedirect = true}, kErrorRedirectFailed},
      {CURLE_UNSUPPORTED_PROTOCOL, {}, kErrorInvalidServerResponse},
      {CURLE_TOO_MANY_REDIRECTS, {}, kErrorRedirectFailed},
      {CURLE_URL_MALFORMAT, {}, kErrorInvalidUrl},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 20}, kErrorInvalidCa},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 18}, kErrorInvalidCa},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 19}, kErrorInvalidCa},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 12}, kErrorInvalidCa},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 0}, kErrorCertNameInvalid},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 1}, kErrorCertNameInvalid},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 62}, kErrorCertNameInvalid},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 64}, kErrorCertNameInvalid},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 10}, kErrorCertDateInvalid},
      {CURLE_PEER_FAILED_VERIFICATION, {.tlsVerifyResult = 9}, kErrorCertDateInvalid},
      {CURLE_SSL_CONNECT_ERROR, {}, kErrorSecureChannel},
      {CURLE_OUT_OF_MEMORY, {}, kErrorOutOfMemory},
      {CURLE_OUT_OF_MEMORY, {.readingHead = true}, kErrorInvalidServerResponse},
      {CURLE_SEND_FAIL_REWIND, {}, kErrorConnectionAborted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(curl::mapTransferError(c.code, c.facts), c.error) << c.code;
  }
}

}  // namespace
}  // namespace zebnet::net
