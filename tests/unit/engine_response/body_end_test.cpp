// The end of a response's body measured against what is known: the
// segment's end, the response's own Content-Length where no segment end is
// known yet, and the host's expected length for a single stream whose body
// has no length at all.
#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kNone = 0;

struct EndCase {
  const char* name;
  uint64_t segmentEnd;        // 0: no end known for the segment
  uint64_t from;              // the segment's position when the request goes out
  const char* contentLength;  // null: no header
  uint64_t expected;          // the host's expected length (0: none)
  size_t body;                // bytes that arrive before the body ends
  int32_t error;              // 0: the segment is done
};

constexpr EndCase kEndCases[] = {
    // Where the segment's end is unknown, the Content-Length is the measure.
    {"shorter than its Content-Length", kNone, 0, "1000", 0, 600, ZN_ERR_SHORT_DATA},
    {"shorter than its Content-Length, from a later position", kNone, 4000, "1000", 0, 600,
     ZN_ERR_SHORT_DATA},
    {"nothing of its Content-Length", kNone, 0, "1000", 0, 0, ZN_ERR_SHORT_DATA},
    {"all of its Content-Length", kNone, 0, "1000", 0, 1000, 0},
    {"all of its Content-Length, from a later position", kNone, 4000, "1000", 0, 1000, 0},
    {"an empty body announced empty", kNone, 0, "0", 0, 0, 0},
    // A body without any length ends where it ends ...
    {"no length", kNone, 0, nullptr, 0, 600, 0},
    {"no length, no bytes", kNone, 0, nullptr, 0, 0, 0},
    // ... unless the host has said how long the file is.
    {"no length, shorter than expected", kNone, 0, nullptr, 1000, 600, ZN_ERR_LENGTH},
    {"no length, longer than expected", kNone, 0, nullptr, 1000, 1400, ZN_ERR_LENGTH},
    {"no length, as long as expected", kNone, 0, nullptr, 1000, 1000, 0},
    {"no length, shorter than expected and planned", 1000, 0, nullptr, 1000, 600, ZN_ERR_LENGTH},
    {"no length, as long as expected and planned", 1000, 0, nullptr, 1000, 1000, 0},
    // A known segment end is the measure, as before.
    {"short of the segment's end", 1000, 0, "1000", 0, 600, ZN_ERR_SHORT_DATA},
    {"at the segment's end", 1000, 0, "1000", 0, 1000, 0},
};

TEST_F(ResponseTest, TheEndOfASingleStreamsBodyIsMeasured) {
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.name);
    restart([&](RunBuilder& b) { b.expectedLength(c.expected); });
    addServer();
    obj.run.mode().setSingleStream(1);
    obj.run.mode().setScaledRetryLimit(kDefaultRetryLimit);
    const ServerEntry& s = obj.run.mirrors()[0];
    // Past the run's first response: nothing fixes the segment's end now
    // (as after a resumed run fell back to a single stream).
    obj.run.mode().setAwaitingFirstResponse(0);
    obj.status.contentLength = c.segmentEnd;
    obj.run.plan()[0] = Segment{0, c.segmentEnd, c.from, -1};
    written_ = 0;
    RawAnswer response{
        .status = c.from == 0 ? 200u : 206u, .body = pattern(c.body, c.from), .initial = c.body};
    if (c.contentLength != nullptr) response.headers = {{"Content-Length", c.contentLength}};
    // A 206 names the range it carries.
    if (c.from != 0) {
      const uint64_t announced = c.contentLength != nullptr ? std::stoull(c.contentLength) : c.body;
      response.headers.push_back({"Content-Range", "bytes " + std::to_string(c.from) + "-" +
                                                       std::to_string(c.from + announced - 1) +
                                                       "/" + std::to_string(c.from + announced)});
    }
    send(0, 0, response);
    const uint32_t result = drain(0);
    EXPECT_EQ(written_, c.body);
    EXPECT_EQ(obj.run.plan()[0].pos, c.from + c.body);
    if (c.error == 0) {
      EXPECT_EQ(result, kResultSegmentDone);
      EXPECT_EQ(obj.status.code(), 0);
      EXPECT_EQ(s.failures(), 0u);
      EXPECT_NE(obj.run.slots()[0].request.get(), nullptr);
      obj.run.requests().closeSlot(0);
      continue;
    }
    EXPECT_EQ(result, kResultServerFailure);
    EXPECT_EQ(obj.status.code(), c.error);
    EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
    if (c.error == ZN_ERR_SHORT_DATA) {
      EXPECT_EQ(message(), expectedText(diag::Msg::kShortData, ZN_ERR_SHORT_DATA));
      EXPECT_EQ(s.failures(), 1u);
      EXPECT_EQ(s.disabled(), 0u);
    } else {
      EXPECT_EQ(message(), expectedText(diag::Msg::kWrongLength, 1, 1, ZN_ERR_LENGTH));
      EXPECT_EQ(s.badLength(), 1u);
      EXPECT_EQ(s.disabled(), 1u);
    }
  }
}

TEST_F(ResponseTest, AFreshRunsFirstAnswerIsMeasuredByItsLength) {
  // The first answer of a fresh run fixes the file's length; cut short in
  // its very first completion it is still too short.
  addServer();
  obj.run.mode().setAwaitingFirstResponse(1);
  obj.run.targetFile().setResumed(0);
  obj.status.contentLength = 0;
  obj.run.mode().setOpenConnections(1);
  obj.run.plan()[0] = Segment{0, 0, 0, -1};
  send(0, 0,
       RawAnswer{
           .headers = {{"Content-Length", "50000"}}, .body = pattern(20000), .initial = 20000});
  EXPECT_EQ(drain(0), kResultServerFailure);
  EXPECT_EQ(obj.status.code(), ZN_ERR_SHORT_DATA);
  EXPECT_EQ(obj.run.mirrors()[0].failures(), 1u);
}

TEST_F(ResponseTest, AStreamCutPastItsSegmentHasDoneItsPart) {
  // Several connections: the answer runs to the end of the file, but only
  // its segment is asked of it; a cut beyond the segment's end costs nothing.
  addServer();
  twoSegments(40000, 100000);
  obj.run.plan()[1].end = 70000;
  send(0, 1,
       RawAnswer{.status = 206,
                 .headers = {{"Content-Length", "60000"},
                             {"Content-Range", "bytes 40000-99999/100000"},
                             {"Accept-Ranges", "bytes"}},
                 .body = pattern(40000, 40000),
                 .initial = 40000});
  EXPECT_EQ(drain(0), kResultSegmentDone);
  EXPECT_EQ(obj.run.plan()[1].pos, 80000u);
  EXPECT_EQ(obj.status.code(), 0);
}

}  // namespace
}  // namespace zebnet::testing
