// A 206 answer is placed in the file by its request's position: its
// Content-Range must start there (and, for a request that asked for an end,
// stop there or at the file's last byte), and a 206 to a request sent
// without a Range header is refused, in every organisation of the run.  A
// refusal fails the request with the incorrect-length message and counts
// against the server.
#include <cctype>

#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How the run is organised when the answer comes.
enum class Layout {
  kSeveral,        // several connections, slot 1 asks bytes=100- of a 500-byte file
  kAskedEnd,       // tail sharing, slot 1 asks bytes=100-299 of a 500-byte file
  kResumed,        // a resumed run's first answer, slot 1 asks bytes=100-
  kSingleResumed,  // a resumed single stream, slot 0 asks bytes=100-
  kFresh,          // a fresh run's first request from byte 0: no Range header
  kFreshSingle,    // the same on a single stream
};

struct PlacementCase {
  const char* name;
  Layout layout;
  Headers headers;
  bool accepted;
};

const PlacementCase kCases[] = {
    {"several, right start",
     Layout::kSeveral,
     {{"Content-Range", "bytes 100-499/500"}, {"Content-Length", "400"}},
     true},
    {"several, right start, capitals and blanks",
     Layout::kSeveral,
     {{"Content-Range", "BYTES  100 - 499/500"}, {"Content-Length", "400"}},
     true},
    // The right length from the wrong place passes the length check.
    {"several, start at byte 0",
     Layout::kSeveral,
     {{"Content-Range", "bytes 0-399/500"}, {"Content-Length", "400"}},
     false},
    {"several, start at byte 0, no Content-Length",
     Layout::kSeveral,
     {{"Content-Range", "bytes 0-399/500"}},
     false},
    {"several, start one byte late",
     Layout::kSeveral,
     {{"Content-Range", "bytes 101-499/500"}, {"Content-Length", "400"}},
     false},
    {"several, no Content-Range",
     Layout::kSeveral,
     {{"Accept-Ranges", "bytes"}, {"Content-Length", "400"}},
     false},
    {"several, Content-Range without a start",
     Layout::kSeveral,
     {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes */500"}, {"Content-Length", "400"}},
     false},
    {"asked end, to the asked end",
     Layout::kAskedEnd,
     {{"Content-Range", "bytes 100-299/500"}, {"Content-Length", "200"}},
     true},
    {"asked end, ignored, to the end of the file",
     Layout::kAskedEnd,
     {{"Content-Range", "bytes 100-499/500"}, {"Content-Length", "400"}},
     true},
    {"asked end, Content-Range stops elsewhere",
     Layout::kAskedEnd,
     {{"Content-Range", "bytes 100-199/500"}, {"Content-Length", "200"}},
     false},
    {"asked end, start at byte 0",
     Layout::kAskedEnd,
     {{"Content-Range", "bytes 0-199/500"}, {"Content-Length", "200"}},
     false},
    {"resumed, right start",
     Layout::kResumed,
     {{"Content-Range", "bytes 100-499/500"}, {"Content-Length", "400"}},
     true},
    {"resumed, start at byte 0",
     Layout::kResumed,
     {{"Content-Range", "bytes 0-399/500"}, {"Content-Length", "400"}},
     false},
    {"single stream, right start",
     Layout::kSingleResumed,
     {{"Content-Range", "bytes 100-499/500"}, {"Content-Length", "400"}},
     true},
    {"single stream, start at byte 0",
     Layout::kSingleResumed,
     {{"Content-Range", "bytes 0-399/500"}, {"Content-Length", "400"}},
     false},
    {"single stream, no Content-Range", Layout::kSingleResumed, {{"Content-Length", "400"}}, false},
    {"single stream, no Content-Range, no length", Layout::kSingleResumed, {}, false},
    // A host header line asked for the first 100 bytes: they are not the file.
    {"fresh, 206 without a Range header",
     Layout::kFresh,
     {{"Content-Range", "bytes 0-99/1000"}, {"Content-Length", "100"}},
     false},
    {"fresh single stream, 206 without a Range header",
     Layout::kFreshSingle,
     {{"Content-Range", "bytes 0-99/1000"}, {"Content-Length", "100"}},
     false},
};

class PlacementTest : public ResponseTest, public ::testing::WithParamInterface<PlacementCase> {
 protected:
  // A run that asks for a segment's end shares tails.
  [[nodiscard]] RunBuilder builder() override {
    return ResponseTest::builder().tailSharing(GetParam().layout == Layout::kAskedEnd);
  }

  // Lays out the run; returns the slot that sends and the Range line it must
  // send (empty: none).
  std::pair<uint32_t, std::string> layOut(Layout layout) {
    switch (layout) {
      case Layout::kSeveral:
        twoSegments(100, 500);
        obj.run.mirrors().noteResponse(0);
        return {1, "Range: bytes=100-\r\n"};
      case Layout::kAskedEnd:
        obj.run.mode().setOpenConnections(3);
        obj.status.contentLength = 500;
        obj.run.plan()[0] = Segment{0, 100, 100, -1};
        obj.run.plan()[1] = Segment{100, 300, 100, -1};
        obj.run.plan()[2] = Segment{300, 500, 500, -1};
        obj.run.mirrors().noteResponse(0);
        return {1, "Range: bytes=100-299\r\n"};
      case Layout::kResumed:
        twoSegments(100, 500);
        obj.run.targetFile().setResumed(1);
        obj.run.mode().setAwaitingFirstResponse(1);
        return {1, "Range: bytes=100-\r\n"};
      case Layout::kSingleResumed:
        obj.run.mode().setSingleStream(1);
        obj.run.targetFile().setResumed(1);
        obj.run.mode().setAwaitingFirstResponse(1);
        obj.status.contentLength = 500;
        obj.run.plan()[0] = Segment{0, 500, 100, -1};
        return {0, "Range: bytes=100-\r\n"};
      case Layout::kFresh:
      case Layout::kFreshSingle:
        obj.run.mode().setSingleStream(layout == Layout::kFreshSingle ? 1 : 0);
        obj.run.mode().setAwaitingFirstResponse(1);
        obj.run.targetFile().setResumed(0);
        obj.status.contentLength = 0;
        (void)obj.run.plan().planSegments(obj.status.contentLength, true, 1);
        return {0, ""};
    }
    return {0, ""};
  }
};

TEST_P(PlacementTest, PartialAnswerMustCarryTheRangeAsked) {
  const PlacementCase& c = GetParam();
  addServer();
  const auto [slot, askedLine] = layOut(c.layout);
  const uint32_t segment = slot;
  const uint64_t lengthBefore = obj.status.contentLength;
  const uint64_t posBefore = obj.run.plan()[segment].pos;
  send(slot, segment,
       RawAnswer{.status = 206, .headers = c.headers, .body = pattern(400, posBefore)});
  const FakeNetRequest request = http.request(http.requestCount() - 1);
  if (askedLine.empty()) {
    EXPECT_EQ(rangeLine(request), "");
    ASSERT_FALSE(obj.run.slots()[slot].rangeAsked());
  } else {
    ASSERT_EQ(rangeLine(request), askedLine);
  }
  obj.status.succeed();

  const uint32_t result = complete(slot);
  const ServerEntry& server = obj.run.mirrors()[0];
  if (c.accepted) {
    EXPECT_EQ(result, kResultReading);
    EXPECT_EQ(obj.status.code(), 0);
    EXPECT_EQ(server.failures(), 0u);
    EXPECT_EQ(server.badLength(), 0u);
    EXPECT_NE(obj.run.slots()[slot].request.get(), nullptr);
    return;
  }
  EXPECT_EQ(result, kResultServerFailure);
  EXPECT_EQ(obj.status.code(), ZN_ERR_LENGTH);
  EXPECT_EQ(message(), expectedText(diag::Msg::kWrongLength, slot + 1, 1, ZN_ERR_LENGTH));
  EXPECT_EQ(server.failures(), 1u);
  EXPECT_EQ(server.badLength(), 1u);
  EXPECT_EQ(server.disabled(), 0u);  // counted against the retry limit like any failure
  EXPECT_EQ(server.noRanges(), 0u);
  EXPECT_EQ(obj.run.slots()[slot].request.get(), nullptr);
  EXPECT_EQ(obj.run.plan()[segment].owner, -1);
  EXPECT_EQ(written_, 0u);
  EXPECT_EQ(obj.run.plan()[segment].pos, posBefore);
  EXPECT_EQ(obj.status.contentLength, lengthBefore);  // a fresh run learns no length from it
  EXPECT_TRUE(seen_.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlacementCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
                           }
                           return name;
                         });

TEST_F(ResponseTest, MisplacedRangesDropTheServerAtItsRetryLimit) {
  // A server that always answers from the wrong place is taken out of use
  // once its failures reach the limit, and no byte of its answers is kept.
  addServer();
  obj.run.mode().setScaledRetryLimit(3);
  twoSegments(100, 500);
  obj.run.mirrors().noteResponse(0);
  for (uint32_t attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    send(1, 1,
         RawAnswer{.status = 206,
                   .headers = {{"Content-Range", "bytes 0-399/500"}, {"Content-Length", "400"}},
                   .body = pattern(400)});
    EXPECT_EQ(complete(1), kResultServerFailure);
    EXPECT_EQ(obj.run.mirrors()[0].failures(), attempt);
  }
  EXPECT_EQ(obj.run.mirrors()[0].disabled(), 1u);
  EXPECT_FALSE(obj.run.requests().issueRequest(1, 1));
  EXPECT_EQ(written_, 0u);
}

// The checks read a field as they always have: a text value up to a zero
// byte, and a field of kReceiveBufferSize bytes or more as absent.
TEST_F(ResponseTest, FieldsAreReadUpToAZeroAndOnlyWhenTheyFit) {
  const std::string longNoise(kReceiveBufferSize, 'x');
  const std::string shortNoise(kReceiveBufferSize - 1, 'x');
  const std::string range = "bytes 100-499/500";
  struct Case {
    const char* name;
    Headers headers;
    bool randomAccess;
  };
  const Case kFieldCases[] = {
      {"Accept-Ranges bytes", {{"Accept-Ranges", "bytes"}, {"Content-Range", range}}, true},
      {"Accept-Ranges in capitals", {{"Accept-Ranges", "BYTES"}, {"Content-Range", range}}, true},
      {"Accept-Ranges ends at a zero",
       {{"Accept-Ranges", std::string("bytes\0x", 7)}, {"Content-Range", range}},
       true},
      {"Accept-Ranges none", {{"Accept-Ranges", "none"}, {"Content-Range", range}}, false},
      {"Accept-Ranges that fits is read",
       {{"Accept-Ranges", shortNoise}, {"Content-Range", range}},
       false},
      {"Accept-Ranges too long counts as absent",
       {{"Accept-Ranges", longNoise}, {"Content-Range", range}},
       true},
      {"Content-Range too long counts as absent",
       {{"Content-Range", range + std::string(kReceiveBufferSize, ' ') + "x"}},
       false},
  };
  addServer();
  for (const Case& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    restartMirrors(obj.run.mirrors());
    obj.status.succeed();
    twoSegments(100, 500);
    Headers headers = c.headers;
    headers.push_back({"Content-Length", "400"});
    send(1, 1, RawAnswer{.status = 206, .headers = headers, .body = pattern(400, 100)});
    const uint32_t result = complete(1);
    if (c.randomAccess) {
      EXPECT_EQ(result, kResultReading);
      EXPECT_EQ(obj.status.code(), 0);
    } else {
      EXPECT_EQ(result, kResultSingleStream);
      EXPECT_EQ(obj.status.code(), ZN_ERR_NO_RANDOM_ACCESS);
      EXPECT_EQ(obj.run.mirrors()[0].noRanges(), 1u);
    }
    obj.run.requests().closeSlot(1);
  }
}

}  // namespace
}  // namespace zebnet::testing
