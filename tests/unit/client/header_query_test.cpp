// Header queries on the final response.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_harness.h"
#include "httpd/test_server.h"
#include "platform/last_error.h"

namespace zebnet::client_test {
namespace {

using platform::HINTERNET;

// The text is filled in on success and the error on failure, while the length holds what the call
// left there in both cases.
struct Query {
  bool ok = false;
  uint32_t error = 0;
  std::string text;
  uint32_t length = 0;
};

// Offers room bytes and lets the call overwrite q.length. The buffer is filled with 0x7f
// beforehand, so a zero found after the text was written by the query and was not there already.
Query queryText(Harness& h, HINTERNET request, uint32_t level, uint32_t room = 8192) {
  Query q;
  std::string buffer(room, '\x7f');
  q.length = room;
  q.ok = h.client.HttpQueryInfoA(request, level, buffer.data(), &q.length, nullptr);
  if (q.ok) {
    q.text.assign(buffer.data(), q.length);
    EXPECT_EQ(buffer[q.length], '\0');
  } else {
    // Taken straight after the failed call, before another call can replace it.
    q.error = platform::GetLastError();
  }
  return q;
}

class HeaderQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    server.addFile("/f.bin", 1000, 5);
    connect = h.connect(server.port());
  }
  // Returns a request whose response head has arrived; the caller must close it with the same
  // probe. Extra header lines have to be added between the open and the send, and the -1 says that
  // they end at their terminator.
  HINTERNET sendFor(Probe& probe, const char* lines) {
    const HINTERNET request = h.open(connect, "/f.bin", probe);
    if (*lines != '\0') {
      EXPECT_TRUE(h.client.HttpAddRequestHeadersA(request, lines, -1, platform::kAddReqFlagAdd));
    }
    const auto sent = h.send(request, probe);
    // The order matters: an empty result must not be dereferenced when no completion came.
    EXPECT_TRUE(sent.has_value() && sent->dwResult == 1);
    return request;
  }

  httpd::TestServer server;
  Harness h;
  HINTERNET connect = nullptr;
};

TEST_F(HeaderQuery, StatusAsANumberAndAsText) {
  struct Case {
    const char* name;
    const char* lines;
    uint32_t status;
  };
  constexpr Case kCases[] = {{"whole file", "", 200}, {"range", "Range: bytes=100-\r\n", 206}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    const HINTERNET request = sendFor(probe, c.lines);
    uint32_t status = 0;
    uint32_t length = sizeof status;
    // With the number flag the same query writes a 4-byte integer in place of text, and the length
    // reports those 4 bytes.
    ASSERT_TRUE(h.client.HttpQueryInfoA(request,
                                        platform::kQueryStatusCode | platform::kQueryFlagNumber,
                                        &status, &length, nullptr));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(length, sizeof status);
    EXPECT_EQ(queryText(h, request, platform::kQueryStatusCode).text, std::to_string(c.status));
    h.close(request, probe);
  }
}

TEST_F(HeaderQuery, TheLengthAndRangeFields) {
  Probe probe;
  const HINTERNET request = sendFor(probe, "Range: bytes=100-\r\n");
  // The file has 1000 bytes, so a range from offset 100 to the end covers 100 to 999, which is 900
  // bytes.
  EXPECT_EQ(queryText(h, request, platform::kQueryContentLength).text, "900");
  EXPECT_EQ(queryText(h, request, platform::kQueryAcceptRanges).text, "bytes");
  EXPECT_EQ(queryText(h, request, platform::kQueryContentRange).text, "bytes 100-999/1000");
  uint32_t number = 0;
  uint32_t length = sizeof number;
  ASSERT_TRUE(h.client.HttpQueryInfoA(request,
                                      platform::kQueryContentLength | platform::kQueryFlagNumber,
                                      &number, &length, nullptr));
  EXPECT_EQ(number, 900u);
  h.close(request, probe);
}

TEST_F(HeaderQuery, AnAbsentFieldIsNotFound) {
  Probe probe;
  const HINTERNET request = sendFor(probe, "");
  // A plain 200 response carries no Content-Range. The default room is ample, so the failure
  // cannot be for lack of space.
  const Query q = queryText(h, request, platform::kQueryContentRange);
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.error, platform::kErrorHeaderNotFound);
  h.close(request, probe);
}

TEST_F(HeaderQuery, ASmallBufferAsksForTheNeededLength) {
  Probe probe;
  const HINTERNET request = sendFor(probe, "Range: bytes=100-\r\n");
  // "bytes 100-999/1000" is 18 bytes: 19 with the terminator.
  struct Case {
    uint32_t room;
    bool fits;
  };
  constexpr Case kCases[] = {{0, false}, {18, false}, {19, true}};
  // The length means different things: on success it leaves out the terminator (18), on failure it
  // is the room to ask for, with the terminator (19). A failed query uses nothing up, so the same
  // request is asked again.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.room);
    const Query q = queryText(h, request, platform::kQueryContentRange, c.room);
    EXPECT_EQ(q.ok, c.fits);
    if (c.fits) {
      EXPECT_EQ(q.length, 18u);
    } else {
      EXPECT_EQ(q.error, platform::kErrorInsufficientBuffer);
      EXPECT_EQ(q.length, 19u);
    }
  }
  uint32_t small = 0;
  // Two bytes cannot hold the 4-byte number, so the numeric form fails too and reports 4.
  uint32_t length = 2;
  EXPECT_FALSE(h.client.HttpQueryInfoA(
      request, platform::kQueryStatusCode | platform::kQueryFlagNumber, &small, &length, nullptr));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInsufficientBuffer);
  EXPECT_EQ(length, 4u);
  h.close(request, probe);
}

TEST_F(HeaderQuery, TheFinalResponseIsTheOneReported) {
  // The redirect's own fields (its status, its Location, its short body's
  // length) are gone once the target answers.
  server.setFaults("/old.bin", httpd::Faults{.status = 302, .redirectTo = server.url("/f.bin")});
  Probe probe;
  const HINTERNET request = h.open(connect, "/old.bin", probe);
  // One send covers both hops: its completion comes after the redirect has been followed and the
  // target has answered.
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  EXPECT_EQ(queryText(h, request, platform::kQueryStatusCode).text, "200");
  EXPECT_EQ(queryText(h, request, platform::kQueryContentLength).text, "1000");
  h.close(request, probe);
}

TEST_F(HeaderQuery, NothingToQueryBeforeTheResponse) {
  Probe probe;
  const HINTERNET request = h.open(connect, "/f.bin", probe);
  const Query q = queryText(h, request, platform::kQueryStatusCode);
  EXPECT_FALSE(q.ok);
  // The test requires some error to be set but does not fix which one.
  EXPECT_NE(q.error, 0u);
  h.close(request, probe);
}

}  // namespace
}  // namespace zebnet::client_test
