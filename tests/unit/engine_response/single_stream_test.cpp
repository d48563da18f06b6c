// First responses of a single-stream run: only the length is checked, and
// only against the host's expected length; a response from byte 0 is never
// written at a later position of the file.
#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

struct LengthCase {
  const char* name;
  const char* contentLength;  // null: no header
  uint64_t expected;          // the host's expected length
  uint32_t result;
  uint64_t contentAfter;  // contentLength after a fresh run's first response
};

constexpr LengthCase kLengthCases[] = {
    {"no header, accepted with length 0", nullptr, 0, kResultReading, 0},
    {"no header, expected length given", nullptr, 500, kResultReading, 0},
    {"length taken as is", "500", 0, kResultReading, 500},
    {"length as expected", "500", 500, kResultReading, 500},
    {"length not as expected", "400", 500, kResultServerFailure, 777},
    // (A length that is not all digits never gets here: the client fails
    // such a request with 12152.)
};

TEST_F(ResponseTest, SingleStreamChecksTheLengthAgainstTheExpectedOne) {
  for (const LengthCase& c : kLengthCases) {
    SCOPED_TRACE(c.name);
    restart([&](RunBuilder& b) { b.expectedLength(c.expected); });
    addServer();
    obj.run.mode().setSingleStream(1);
    const ServerEntry& s = obj.run.mirrors()[0];
    obj.run.mode().setAwaitingFirstResponse(1);
    obj.status.contentLength = 777;
    RawAnswer response{.body = pattern(10)};
    if (c.contentLength != nullptr) response.headers = {{"Content-Length", c.contentLength}};
    send(0, 0, response);
    EXPECT_EQ(complete(0), c.result);
    EXPECT_EQ(obj.status.contentLength, c.contentAfter);
    EXPECT_TRUE(seen_.empty());
    if (c.result == kResultServerFailure) {
      EXPECT_EQ(obj.status.code(), ZN_ERR_LENGTH);
      EXPECT_EQ(message(), expectedText(diag::Msg::kWrongLength, 1, 1, ZN_ERR_LENGTH));
      EXPECT_EQ(s.badLength(), 1u);
      EXPECT_EQ(s.disabled(), 1u);
      EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
    } else {
      EXPECT_EQ(obj.status.code(), 0);
      EXPECT_EQ(s.badLength(), 0u);
      EXPECT_EQ(s.disabled(), 0u);
    }
  }
}

TEST_F(ResponseTest, SingleStreamRefusesAWholeFileAnswerToARangedRequest) {
  addServer();
  obj.run.mode().setSingleStream(1);
  obj.run.plan()[0] = Segment{0, 16384, 8192, -1};
  send(0, 0,
       RawAnswer{.status = 200,
                 .headers = {{"Content-Length", "16384"}},
                 .body = pattern(16384),
                 .initial = 16384});
  ASSERT_EQ(addedHeader(http.request(0), "Range"), "bytes=8192-");
  EXPECT_EQ(complete(0), kResultServerFailure);
  EXPECT_EQ(written_, 0u);
  EXPECT_EQ(obj.run.plan()[0].pos, 8192u);
  EXPECT_EQ(obj.status.code(), ZN_ERR_NO_RANDOM_ACCESS);
  EXPECT_EQ(message(), expectedText(diag::Msg::kNoRandomAccess, 1, 1, ZN_ERR_NO_RANDOM_ACCESS));
  EXPECT_EQ(obj.run.mirrors()[0].noRanges(), 1u);
  EXPECT_EQ(obj.run.mirrors()[0].responses(), 0u);
  EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
  EXPECT_EQ(http.readCount(), 0);
}

TEST_F(ResponseTest, SingleStreamTakesAPartialAnswerToARangedRequest) {
  addServer();
  obj.run.mode().setSingleStream(1);
  obj.run.plan()[0] = Segment{0, 16384, 8192, -1};
  const std::string tail = pattern(8192, 8192);
  send(0, 0,
       RawAnswer{
           .status = 206,
           .headers = {{"Content-Range", "bytes 8192-16383/16384"}, {"Content-Length", "8192"}},
           .body = tail,
           .initial = 8192});
  EXPECT_EQ(complete(0), kResultSegmentDone);
  EXPECT_EQ(written_, 8192u);
  EXPECT_EQ(fileBytes().substr(8192), tail);
}

TEST_F(ResponseTest, SingleStreamFromByteZeroTakesA200) {
  addServer();
  obj.run.mode().setSingleStream(1);
  obj.run.plan()[0] = Segment{0, 0, 0, -1};  // end 0: any end of the response completes
  const std::string body = pattern(5000);
  send(0, 0, RawAnswer{.status = 200, .body = body, .initial = 5000});
  EXPECT_EQ(complete(0), kResultSegmentDone);
  EXPECT_EQ(fileBytes(), body);
}

}  // namespace
}  // namespace zebnet::testing
