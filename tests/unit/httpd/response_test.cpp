/*
 * Checks the decision step between a parsed request and the bytes sent: planResponse takes the
 * request, an optional file and a set of faults, and returns a plan with the head text, the body's
 * place and length, and whether to close. No socket is involved. The tests first pin the answers
 * without faults, then switch on faults singly or in small groups to see how each bends the plan.
 * Requests go through the real parser first, so its reading of Range and Connection headers
 * affects these results too.
 */
#include "httpd/response.h"

#include <gtest/gtest.h>

#include <string>

namespace zebnet::httpd {
namespace {

// EXPECT is used because ASSERT needs a function returning void. On a parse failure the text is
// printed and the test goes on with whatever request the parser left.
ParsedRequest requestOf(std::string_view text) {
  ParseResult result = parseRequestHead(text, 4096);
  EXPECT_EQ(result.status, ParseStatus::kComplete) << text;
  return result.request;
}

// The CRLF on both sides forces a whole-line match, so "Content-Length: 10" is not found inside
// "Content-Length: 1000". The status line has no CRLF before it and cannot match. An empty line
// matches the blank line that ends the head.
bool hasLine(const ResponsePlan& plan, std::string_view line) {
  return plan.head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
}

// The first number is the size, so the last valid byte position is 999.
constexpr FileSpec kFile{1000, 5};

// bodyLength counts the bytes to send after the head, which can differ from the Content-Length
// header: for HEAD it is 0 while the header still says 1000.
struct PlanCase {
  const char* name;
  const char* request;
  bool fileExists;
  int status;
  uint64_t bodyOffset;
  uint64_t bodyLength;
  bool closeAfter;
  const char* mustHave;  // one header line the head must carry ("" for none)
};

// Ranges are clipped to the file, so 995-5000 becomes 995 to 999, five bytes. Error answers carry
// a short text instead of the file, and its length is what the row expects: "404 Not Found" plus a
// newline is 14 bytes. An unusable Range is ignored and gives the whole file with 200, whereas a
// well-formed one that starts at the size gives 416. A chunked request body forces a close, since
// its end is not tracked and the next request could not be located.
const PlanCase kPlanCases[] = {
    {"whole file", "GET /f HTTP/1.1\r\n\r\n", true, 200, 0, 1000, false, "Content-Length: 1000"},
    {"closed range", "GET /f HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n", true, 206, 10, 10, false,
     "Content-Range: bytes 10-19/1000"},
    {"open range", "GET /f HTTP/1.1\r\nRange: bytes=990-\r\n\r\n", true, 206, 990, 10, false,
     "Content-Range: bytes 990-999/1000"},
    {"range past the end is clipped", "GET /f HTTP/1.1\r\nRange: bytes=995-5000\r\n\r\n", true, 206,
     995, 5, false, "Content-Length: 5"},
    {"range at the size", "GET /f HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n", true, 416, 0, 26, false,
     "Content-Range: bytes */1000"},
    {"unusable range", "GET /f HTTP/1.1\r\nRange: bytes=-5\r\n\r\n", true, 200, 0, 1000, false,
     "Accept-Ranges: bytes"},
    {"HEAD sends no body", "HEAD /f HTTP/1.1\r\n\r\n", true, 200, 0, 0, false,
     "Content-Length: 1000"},
    {"unknown path", "GET /f HTTP/1.1\r\n\r\n", false, 404, 0, 14, false, "Content-Length: 14"},
    {"other method", "DELETE /f HTTP/1.1\r\n\r\n", true, 405, 0, 23, false, "Allow: GET, HEAD"},
    {"client asks to close", "GET /f HTTP/1.1\r\nConnection: close\r\n\r\n", true, 200, 0, 1000,
     true, "Connection: close"},
    {"HTTP/1.0 keep-alive", "GET /f HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, 200, 0, 1000,
     false, "Connection: keep-alive"},
    {"chunked request body", "GET /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, 200, 0,
     1000, true, "Connection: close"},
};

TEST(PlanResponse, WellBehavedAnswers) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE(c.name);
    // An absent file is passed as nullopt, which is how the planner learns that the path is
    // unknown.
    const ResponsePlan plan = planResponse(
        requestOf(c.request), c.fileExists ? std::optional(kFile) : std::nullopt, Faults{});
    EXPECT_EQ(plan.status, c.status);
    EXPECT_EQ(plan.bodyOffset, c.bodyOffset);
    EXPECT_EQ(plan.bodyLength, c.bodyLength);
    EXPECT_EQ(plan.closeAfter, c.closeAfter);
    EXPECT_TRUE(hasLine(plan, c.mustHave)) << plan.head;
    // If the head were shorter than four bytes, the start position would wrap round and substr()
    // would throw, failing the test.
    EXPECT_EQ(plan.head.substr(plan.head.size() - 4), "\r\n\r\n");
  }
}

TEST(PlanResponse, ZeroSizeFile) {
  const ResponsePlan whole = planResponse(requestOf("GET /f HTTP/1.1\r\n\r\n"), FileSpec{0, 1}, {});
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(hasLine(whole, "Content-Length: 0"));
  // Position 0 already equals the size of an empty file, so even the widest range has no byte to
  // give.
  const ResponsePlan ranged =
      planResponse(requestOf("GET /f HTTP/1.1\r\nRange: bytes=0-\r\n\r\n"), FileSpec{0, 1}, {});
  EXPECT_EQ(ranged.status, 416);
  EXPECT_TRUE(hasLine(ranged, "Content-Range: bytes */0"));
}

TEST(PlanResponse, HeaderFaults) {
  // Ten bytes are requested, and the length checks below are worked out from that.
  const ParsedRequest ranged = requestOf("GET /f HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n");
  Faults faults;
  faults.omitAcceptRanges = true;
  faults.omitContentRange = true;
  faults.extraHeaders = {{"ETag", "\"x\""}};
  ResponsePlan plan = planResponse(ranged, kFile, faults);
  EXPECT_EQ(plan.status, 206);
  EXPECT_EQ(plan.head.find("Accept-Ranges"), std::string::npos);
  EXPECT_EQ(plan.head.find("Content-Range"), std::string::npos);
  EXPECT_TRUE(hasLine(plan, "ETag: \"x\""));

  // Each reset clears the earlier faults, so the next check sees only the one it sets.
  faults = {};
  faults.acceptRangesValue = "none";
  EXPECT_TRUE(hasLine(planResponse(ranged, kFile, faults), "Accept-Ranges: none"));

  faults = {};
  // The header states 10 - 4 = 6. A client that trusts it would take the other 4 bytes for the
  // start of the next response, so the connection cannot be reused.
  faults.contentLengthDelta = -4;
  plan = planResponse(ranged, kFile, faults);
  EXPECT_TRUE(hasLine(plan, "Content-Length: 6"));
  EXPECT_EQ(plan.bodyLength, 10u);  // the true body still goes out
  EXPECT_TRUE(plan.closeAfter);
  EXPECT_EQ(plan.head.find("Connection: close"), std::string::npos);  // a lie is not announced

  faults = {};
  // With no length, only the end of the stream marks the end of the body. The close is therefore
  // part of the framing and is announced.
  faults.omitContentLength = true;
  plan = planResponse(ranged, kFile, faults);
  EXPECT_EQ(plan.head.find("Content-Length"), std::string::npos);
  EXPECT_TRUE(plan.closeAfter);
  EXPECT_TRUE(hasLine(plan, "Connection: close"));
}

TEST(PlanResponse, ServeFromZeroAsRangeLabelsTheFilesStart) {
  Faults faults;
  // The plan keeps the length that was asked for but moves the start to 0. An open range from 300
  // has 1000 - 300 = 700 bytes and becomes 0-699; 300-399 has 100 and becomes 0-99. Label and body
  // agree with each other, so only a comparison with the requested start reveals the shift.
  faults.serveFromZeroAsRange = true;
  struct Case {
    const char* request;
    const char* contentRange;
    uint64_t bodyLength;
  };
  constexpr Case kCases[] = {
      {"GET /f HTTP/1.1\r\nRange: bytes=300-\r\n\r\n", "Content-Range: bytes 0-699/1000", 700},
      {"GET /f HTTP/1.1\r\nRange: bytes=300-399\r\n\r\n", "Content-Range: bytes 0-99/1000", 100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    const ResponsePlan plan = planResponse(requestOf(c.request), kFile, faults);
    EXPECT_EQ(plan.status, 206);
    EXPECT_TRUE(hasLine(plan, c.contentRange)) << plan.head;
    EXPECT_EQ(plan.bodyOffset, 0u);
    EXPECT_EQ(plan.bodyLength, c.bodyLength);
    EXPECT_TRUE(hasLine(plan, "Content-Length: " + std::to_string(c.bodyLength)));
  }
  // Without a Range the whole file goes out as usual; a range beyond the end is 416.
  EXPECT_EQ(planResponse(requestOf("GET /f HTTP/1.1\r\n\r\n"), kFile, faults).status, 200);
  EXPECT_EQ(planResponse(requestOf("GET /f HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n"), kFile, faults)
                .status,
            416);
}

TEST(PlanResponse, StatusAndRedirectFaults) {
  const ParsedRequest request = requestOf("GET /f HTTP/1.1\r\n\r\n");
  Faults faults;
  // The forced status overrides the 200 this request would get, and brings the header that belongs
  // to it: a challenge for 401, the file size for 416.
  faults.status = 401;
  ResponsePlan plan = planResponse(request, kFile, faults);
  EXPECT_EQ(plan.status, 401);
  EXPECT_TRUE(hasLine(plan, "WWW-Authenticate: Basic realm=\"t\""));
  EXPECT_FALSE(plan.generated);

  faults.status = 416;
  EXPECT_TRUE(hasLine(planResponse(request, kFile, faults), "Content-Range: bytes */1000"));

  // HTTP allows neither a body nor a Content-Length with 204, so both must go although the file
  // exists.
  faults.status = 204;
  plan = planResponse(request, kFile, faults);
  EXPECT_EQ(plan.bodyLength, 0u);
  EXPECT_EQ(plan.head.find("Content-Length"), std::string::npos);

  faults = {};
  faults.redirectTo = "http://127.0.0.1:1/g";
  // No file is needed for a redirect. The status is 302 unless the fault names another, as the 307
  // case does.
  plan = planResponse(request, std::nullopt, faults);
  EXPECT_EQ(plan.status, 302);
  EXPECT_TRUE(hasLine(plan, "Location: http://127.0.0.1:1/g"));
  faults.status = 307;
  EXPECT_EQ(planResponse(request, std::nullopt, faults).status, 307);

  faults = {};
  // The raw text becomes the head unchanged, even without a closing blank line. Nothing in it
  // tells the client where the response stops, so the connection closes.
  faults.rawResponse = "HTTP/1.1 200 OK\r\n";
  plan = planResponse(request, kFile, faults);
  EXPECT_EQ(plan.head, "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(plan.bodyLength, 0u);
  EXPECT_TRUE(plan.closeAfter);
}

TEST(PlanResponse, DropClosesOnlyWhenTheBodyIsLonger) {
  const ParsedRequest request = requestOf("GET /f HTTP/1.1\r\n\r\n");
  Faults faults;
  // Dropping after 999 bytes cuts the 1000-byte body short, so the connection must close. At 1000
  // the body is already whole and the connection stays usable.
  faults.dropAfterBytes = 999;
  EXPECT_TRUE(planResponse(request, kFile, faults).closeAfter);
  faults.dropAfterBytes = 1000;
  EXPECT_FALSE(planResponse(request, kFile, faults).closeAfter);
}

TEST(PlanResponse, RejectionClosesWithItsStatus) {
  // A rejection is planned from a status alone, with no parsed request to say whether the
  // connection may stay open, so it closes.
  const ResponsePlan plan = planRejection(400);
  EXPECT_EQ(plan.status, 400);
  EXPECT_TRUE(plan.closeAfter);
  EXPECT_TRUE(hasLine(plan, "Connection: close"));
  EXPECT_EQ(plan.textBody, "400 Bad Request\n");
}

}  // namespace
}  // namespace zebnet::httpd

namespace zebnet::httpd {
namespace {

TEST(PlanResponse, RequireBasicAuthAnswers401UnlessTheRightCredentialsCome) {
  Faults faults;
  // The password itself contains a colon. In Basic credentials only the first colon separates user
  // from password.
  faults.requireBasicAuth = "bob:pa:ss";  // base64: Ym9iOnBhOnNz
  struct Case {
    const char* name;
    const char* request;
    int status;
  };
  // The last row repeats the accepted token under another scheme, so matching the token without
  // checking the scheme would fail.
  const Case kCases[] = {
      {"none", "GET /f HTTP/1.1\r\n\r\n", 401},
      {"right", "GET /f HTTP/1.1\r\nAuthorization: Basic Ym9iOnBhOnNz\r\n\r\n", 200},
      {"wrong password", "GET /f HTTP/1.1\r\nAuthorization: Basic Ym9iOnBhc3M=\r\n\r\n", 401},
      {"other scheme", "GET /f HTTP/1.1\r\nAuthorization: Bearer Ym9iOnBhOnNz\r\n\r\n", 401},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ResponsePlan plan = planResponse(requestOf(c.request), kFile, faults);
    EXPECT_EQ(plan.status, c.status);
    // A client learns which scheme to use from this header, so it must come with refused
    // credentials as well as with missing ones.
    if (c.status == 401) {
      EXPECT_TRUE(hasLine(plan, "WWW-Authenticate: Basic realm=\"t\""));
    }
  }
}

}  // namespace
}  // namespace zebnet::httpd
