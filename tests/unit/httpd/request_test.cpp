/*
 * Feeds literal text to the request parser and compares what it reports. Range values are tested
 * alone through parseRange, then whole heads through parseRequestHead, which yields a status, the
 * count of bytes consumed and the parsed request. Most cases sit in tables whose rows are traced
 * by name or text, so a failure shows which input caused it. The remaining tests cover size
 * limits, connection reuse, body framing and header lookup.
 */
#include "httpd/request.h"

#include <gtest/gtest.h>

#include <string>

namespace zebnet::httpd {
namespace {

// Small enough that a short string can exceed it, while the ordinary heads below stay well under.
constexpr size_t kMaxHead = 1024;

// Both ends are inclusive, so 5-5 is one byte, and an end of -1 means the range is open. Rows that
// are not usable have start and end of 0 that are not compared.
struct RangeCase {
  const char* value;
  bool usable;
  uint64_t start;
  int64_t end;
};

// The accepted rows also fix the leniency: the unit matches in either case, and spaces around the
// unit, the equals sign and the numbers are ignored.
constexpr RangeCase kRangeCases[] = {
    {"bytes=0-", true, 0, -1},
    {"bytes=100-199", true, 100, 199},
    {"bytes=5-5", true, 5, 5},
    {"Bytes=7-", true, 7, -1},
    {" bytes = 1 - 2 ", true, 1, 2},
    {"bytes=9-3", false, 0, 0},      // end before start
    {"bytes=-500", false, 0, 0},     // suffix ranges are not served
    {"bytes=0-1,5-6", false, 0, 0},  // several ranges
    {"items=0-1", false, 0, 0},
    {"bytes=", false, 0, 0},
    {"bytes=x-1", false, 0, 0},
    {"bytes=1-y", false, 0, 0},
    {"bytes=99999999999999999999-", false, 0, 0},  // does not fit
    {"bytes 0-1", false, 0, 0},
};

TEST(ParseRange, AcceptsOnlySingleByteRanges) {
  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(c.value);
    ByteRange range;
    // ASSERT leaves the whole test on a mismatch, so range is not examined after an unexpected
    // rejection.
    ASSERT_EQ(parseRange(c.value, range), c.usable);
    if (!c.usable) continue;
    EXPECT_EQ(range.start, c.start);
    EXPECT_EQ(range.end, c.end);
  }
}

TEST(ParseRequestHead, ReadsLineHeadersAndFraming) {
  // The text mixes a query string, a padded header value, a lower-case header name and bytes after
  // the head, so one parse exercises them together.
  const std::string text =
      "GET /dir/f.bin?x=1 HTTP/1.1\r\nHost: h\r\nX-Two:  spaced value \r\nrange: "
      "bytes=10-\r\n\r\nNEXT";
  const ParseResult result = parseRequestHead(text, kMaxHead);
  ASSERT_EQ(result.status, ParseStatus::kComplete);
  // consumed counts through the blank line. What follows belongs to the body or the next request
  // and must be left for the caller.
  EXPECT_EQ(text.substr(result.consumed), "NEXT");
  const ParsedRequest& request = result.request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/dir/f.bin?x=1");
  // The target keeps the query as sent, while path stops before the question mark.
  EXPECT_EQ(request.path, "/dir/f.bin");
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[1].first, "X-Two");
  EXPECT_EQ(request.headers[1].second, "spaced value");
  EXPECT_EQ(request.headers[2].first, "range");
  EXPECT_TRUE(request.keepAlive);
  EXPECT_TRUE(request.hasRange);
  // The header arrived as "range", so recognising it cannot depend on case even though the stored
  // name keeps its spelling.
  EXPECT_EQ(request.range.start, 10u);
  EXPECT_EQ(request.range.end, -1);
  EXPECT_EQ(request.bodyLength, 0u);
  EXPECT_FALSE(request.unframedBody);
}

// text is a C string and ends at the first NUL, so a head containing a NUL byte cannot be a row
// here and has its own test.
struct HeadCase {
  const char* name;
  const char* text;
  ParseStatus status;
};

// Incomplete means more bytes could still make a valid head; malformed means none could. That is
// why an empty input is incomplete, but a finished request line with only two words is malformed.
const HeadCase kHeadCases[] = {
    {"bare LF line ends", "GET / HTTP/1.1\nHost: h\n\n", ParseStatus::kComplete},
    {"leading empty lines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", ParseStatus::kComplete},
    {"HTTP/1.0", "HEAD /a HTTP/1.0\r\n\r\n", ParseStatus::kComplete},
    {"absolute target", "GET http://h:1/p HTTP/1.1\r\n\r\n", ParseStatus::kComplete},
    {"no end yet", "GET / HTTP/1.1\r\nHost: h\r\n", ParseStatus::kIncomplete},
    {"nothing yet", "", ParseStatus::kIncomplete},
    {"garbage", "\x16\x03\x01\x02\x05 hello\r\n\r\n", ParseStatus::kMalformed},
    {"two words", "GET /\r\n\r\n", ParseStatus::kMalformed},
    {"unknown version", "GET / HTTP/2.0\r\n\r\n", ParseStatus::kMalformed},
    {"relative target", "GET f.bin HTTP/1.1\r\n\r\n", ParseStatus::kMalformed},
    {"double space", "GET  / HTTP/1.1\r\n\r\n", ParseStatus::kMalformed},
    {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", ParseStatus::kMalformed},
    {"space before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", ParseStatus::kMalformed},
    {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", ParseStatus::kMalformed},
    {"control byte in value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", ParseStatus::kMalformed},
    {"lone CR", "GET / HTTP/1.1\rX: y\r\n\r\n", ParseStatus::kMalformed},
};

TEST(ParseRequestHead, ClassifiesHeads) {
  for (const HeadCase& c : kHeadCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseRequestHead(c.text, kMaxHead).status, c.status);
  }
}

TEST(ParseRequestHead, NulByteIsMalformed) {
  // The explicit length keeps the NUL inside the string. 16 bytes of request line, 3 of "A: ", the
  // NUL and two CRLFs make 24.
  const std::string text("GET / HTTP/1.1\r\nA: \0\r\n\r\n", 24);
  EXPECT_EQ(parseRequestHead(text, kMaxHead).status, ParseStatus::kMalformed);
}

TEST(ParseRequestHead, BoundsTheHeadSize) {
  // The head is already 2067 bytes against a limit of 1024 and has no end yet. It must be refused
  // at this point, or a peer that never sends the blank line could make the buffer grow without
  // bound. Adding the terminator must not turn the refusal into a success.
  const std::string huge = "GET / HTTP/1.1\r\nX: " + std::string(2 * kMaxHead, 'a');
  EXPECT_EQ(parseRequestHead(huge, kMaxHead).status, ParseStatus::kTooLarge);
  EXPECT_EQ(parseRequestHead(huge + "\r\n\r\n", kMaxHead).status, ParseStatus::kTooLarge);
}

struct ConnectionCase {
  const char* text;
  bool keepAlive;
};

// HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to stay open. The
// "Upgrade, CLOSE" row shows that the header is a comma-separated list whose words match in any
// case.
constexpr ConnectionCase kConnectionCases[] = {
    {"GET / HTTP/1.1\r\n\r\n", true},
    {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
    {"GET / HTTP/1.1\r\nconnection: Upgrade, CLOSE\r\n\r\n", false},
    {"GET / HTTP/1.0\r\n\r\n", false},
    {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
};

TEST(ParseRequestHead, DecidesKeepAlive) {
  for (const ConnectionCase& c : kConnectionCases) {
    SCOPED_TRACE(c.text);
    const ParseResult result = parseRequestHead(c.text, kMaxHead);
    ASSERT_EQ(result.status, ParseStatus::kComplete);
    EXPECT_EQ(result.request.keepAlive, c.keepAlive);
  }
}

TEST(ParseRequestHead, NotesRequestBodies) {
  const ParseResult sized =
      parseRequestHead("POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", kMaxHead);
  EXPECT_EQ(sized.request.bodyLength, 12u);
  EXPECT_FALSE(sized.request.unframedBody);
  const ParseResult chunked =
      parseRequestHead("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", kMaxHead);
  EXPECT_TRUE(chunked.request.unframedBody);
  // A negative length gives no usable body end, so it is treated like chunked framing rather than
  // as a body of zero bytes.
  const ParseResult bad =
      parseRequestHead("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", kMaxHead);
  EXPECT_TRUE(bad.request.unframedBody);
}

TEST(RequestRecord, HeaderLookupIgnoresCase) {
  RequestRecord record;
  // The same name appears twice in different case, so the lookups below also prove that the first
  // entry wins.
  record.headers = {{"User-Agent", "zeb"}, {"X-Empty", ""}, {"user-agent", "second"}};
  EXPECT_EQ(record.header("user-agent"), "zeb");
  EXPECT_EQ(record.header("USER-AGENT"), "zeb");
  // A missing header gives an empty string, so this result alone cannot tell absence from an empty
  // value.
  EXPECT_EQ(record.header("Missing"), "");
}

}  // namespace
}  // namespace zebnet::httpd
