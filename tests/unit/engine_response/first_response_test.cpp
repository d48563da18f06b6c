// The first response of a request in a run with several connections:
// random access (on answers to ranged requests) and a length that runs from
// the segment's position exactly to the end of the file.
#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Chooses which status checks a case gets in the switch after the completion. kNone asks for more
// than an empty status: the slot must still hold its request and the server's response count must
// have gone up by one.
enum class Text { kNone, kNoRanges, kNoLength };

// One scripted answer from server 0, the state of the run before it, and what the handler must
// leave behind. The rows are filled by position, so the order of the fields matters.
struct RangedCase {
  const char* name;
  uint32_t status;
  // Content-Length, where there is one, is measured from the segment's position: 100 + 400 = 500
  // fits the file, 100 + 10 = 110 does not, even beside a Content-Range of 100-499/500. In the
  // same way a Content-Length of 400 outweighs a Content-Range whose total is 110.
  Headers headers;
  uint32_t responses;  // the server's earlier responses
  uint32_t servers;    // usable servers in the group
  // Copied to both resumed and awaitingFirstResponse: 1 is the first response of a resumed run, 0
  // a later response of a run that was not resumed.
  uint32_t resumed;
  uint32_t result;
  std::vector<uint32_t> notifications;
  // With both faults at once the length text is the one that stays: the row with neither range nor
  // length expects two notifications and both counters at 1, but kNoLength here.
  Text text;
  // Expected in server 0's entry afterwards; excluded is compared with excludedNoRanges. The last
  // two are 1 only where a new server fails and a second one is usable; an only server stays
  // enabled.
  uint32_t noRanges, badLength, disabled, excluded;
};

// Slot 1 asks from byte 100 of a 500-byte file (Range: bytes=100-).
const RangedCase kRangedCases[] = {
    {"Accept-Ranges in any case",
     206,
     {{"Accept-Ranges", "Bytes"},
      {"Content-Range", "bytes 100-499/500"},
      {"Content-Length", "400"}},
     1,
     1,
     0,
     kResultReading,
     {},
     Text::kNone,
     0,
     0,
     0,
     0},
    {"Accept-Ranges none",
     206,
     {{"Accept-Ranges", "none"}, {"Content-Length", "400"}},
     1,
     1,
     0,
     kResultSingleStream,
     {},
     Text::kNoRanges,
     1,
     0,
     0,
     0},
    {"a list of units is not bytes",
     206,
     {{"Accept-Ranges", "bytes, none"}, {"Content-Length", "400"}},
     1,
     1,
     0,
     kResultSingleStream,
     {},
     Text::kNoRanges,
     1,
     0,
     0,
     0},
    {"Content-Range without Accept-Ranges",
     206,
     {{"Content-Range", "bytes 100-499/500"}},
     1,
     1,
     0,
     kResultReading,
     {},
     Text::kNone,
     0,
     0,
     0,
     0},
    {"Content-Range in capitals",
     206,
     {{"Content-Range", "BYTES 100-499/500"}},
     1,
     1,
     0,
     kResultReading,
     {},
     Text::kNone,
     0,
     0,
     0,
     0},
    {"Content-Range of another unit",
     206,
     {{"Content-Range", "items 100-499/500"}},
     1,
     1,
     0,
     kResultSingleStream,
     {ZN_NOTIFY_NO_LENGTH},
     Text::kNoLength,
     1,
     1,
     0,
     0},
    {"neither range header",
     206,
     {{"Content-Length", "400"}},
     1,
     1,
     0,
     kResultSingleStream,
     {ZN_NOTIFY_NO_RANGES},
     Text::kNoRanges,
     1,
     0,
     0,
     0},
    {"neither range nor length",
     206,
     {},
     1,
     1,
     0,
     kResultSingleStream,
     {ZN_NOTIFY_NO_RANGES, ZN_NOTIFY_NO_LENGTH},
     Text::kNoLength,
     1,
     1,
     0,
     0},
    {"Content-Length before Content-Range",
     206,
     {{"Accept-Ranges", "bytes"},
      {"Content-Range", "bytes 100-109/110"},
      {"Content-Length", "400"}},
     1,
     1,
     0,
     kResultReading,
     {},
     Text::kNone,
     0,
     0,
     0,
     0},
    {"Content-Length before Content-Range, short",
     206,
     {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 100-499/500"}, {"Content-Length", "10"}},
     1,
     1,
     0,
     kResultSingleStream,
     {ZN_NOTIFY_BAD_LENGTH},
     Text::kNoLength,
     0,
     1,
     0,
     0},
    {"unreadable Content-Range",
     206,
     {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes */500"}},
     1,
     1,
     0,
     kResultSingleStream,
     {ZN_NOTIFY_NO_LENGTH},
     Text::kNoLength,
     0,
     1,
     0,
     0},
    {"200 with the whole file",
     200,
     {{"Accept-Ranges", "bytes"}, {"Content-Length", "500"}},
     1,
     1,
     0,
     kResultSingleStream,
     {ZN_NOTIFY_BAD_LENGTH},
     Text::kNoLength,
     0,
     1,
     0,
     0},
    // A 200 answer starts at byte 0, whatever its headers claim.
    {"200 claiming the range",
     200,
     {{"Content-Range", "bytes 100-499/500"}},
     1,
     1,
     0,
     kResultSingleStream,
     {ZN_NOTIFY_BAD_LENGTH},
     Text::kNoLength,
     0,
     1,
     0,
     0},
    {"new server, another usable",
     206,
     {{"Accept-Ranges", "none"}, {"Content-Length", "400"}},
     0,
     2,
     0,
     kResultServerFailure,
     {},
     Text::kNoRanges,
     1,
     0,
     1,
     1},
    {"new server, the only one",
     206,
     {{"Accept-Ranges", "none"}, {"Content-Length", "400"}},
     0,
     1,
     0,
     kResultSingleStream,
     {},
     Text::kNoRanges,
     1,
     0,
     0,
     0},
    {"resumed, only server, length wrong",
     206,
     {{"Accept-Ranges", "bytes"}, {"Content-Length", "10"}},
     0,
     1,
     1,
     kResultRestartMulti,
     {ZN_NOTIFY_BAD_LENGTH},
     Text::kNoLength,
     0,
     1,
     0,
     0},
    {"resumed, only server, no ranges",
     206,
     {{"Accept-Ranges", "none"}, {"Content-Length", "400"}},
     0,
     1,
     1,
     kResultSingleStream,
     {},
     Text::kNoRanges,
     1,
     0,
     0,
     0},
};

TEST_F(ResponseTest, RangedAnswersAreCheckedForRandomAccessAndLength) {
  for (const RangedCase& c : kRangedCases) {
    SCOPED_TRACE(c.name);
    FakeClock localClock;
    FakeNetClient client;
    const std::string ranged = (dir_ / "ranged.bin").string();
    const std::unique_ptr<TestRun> made =
        RunBuilder(localClock, client).events().filePath(ranged).build();
    TestRun& o = *made;
    ASSERT_NE(o.run.slots().event(1), nullptr);
    ASSERT_NE(o.run.requests().session(), nullptr);
    ConnSlot& slot = o.run.slots()[1];
    o.run.targetFile().adopt(
        platform::File::CreateFileA(ranged.c_str(), platform::Disposition::kCreateAlways));
    ASSERT_TRUE(o.run.targetFile().handle());
    o.notifier.callback = &ResponseTest::record;
    o.notifier.userData = reinterpret_cast<uintptr_t>(this);
    seen_.clear();
    o.run.mode().setScaledRetryLimit(kDefaultRetryLimit);
    o.run.targetFile().setResumed(c.resumed);
    o.run.mode().setAwaitingFirstResponse(c.resumed);
    o.run.mode().setOpenConnections(2);
    o.status.contentLength = 500;
    o.run.plan()[0] = Segment{0, 100, 100, -1};
    o.run.plan()[1] = Segment{100, 500, 100, -1};
    o.run.mirrors().setCount(c.servers);
    for (uint32_t k = 0; k < c.servers; ++k) {
      editTarget(o.run.mirrors(), k,
                 [&](net::Target& t) { t.host = "mirror" + std::to_string(k) + ".test"; });
      measuredSpeeds(o.run.mirrors(), k, kNoMeasurement);
    }
    noteResponses(o.run.mirrors(), 0, c.responses);
    client.respondAlways(RawAnswer{.status = c.status, .headers = c.headers, .body = pattern(400)});
    ASSERT_TRUE(o.run.requests().issueRequest(1, 1));
    ASSERT_EQ(slot.server, 0u);
    ASSERT_TRUE(slot.rangeAsked());
    o.status.succeed();

    uint64_t bytes = 0;
    EXPECT_EQ(o.run.responses().handleCompletion(1, &bytes), c.result);
    std::vector<Seen> expected;
    for (const uint32_t code : c.notifications) expected.push_back({code, "mirror0.test"});
    EXPECT_EQ(seen_, expected);
    EXPECT_EQ(o.run.mirrors()[0].noRanges(), c.noRanges);
    EXPECT_EQ(o.run.mirrors()[0].badLength(), c.badLength);
    EXPECT_EQ(o.run.mirrors()[0].disabled(), c.disabled);
    EXPECT_EQ(o.run.mirrors()[0].excludedNoRanges(), c.excluded);
    EXPECT_EQ(o.run.mirrors()[0].httpStatus(), c.status);
    EXPECT_EQ(o.run.mirrors()[0].failures(), 0u);
    EXPECT_EQ(o.status.contentLength, 500u);
    switch (c.text) {
      case Text::kNone:
        EXPECT_EQ(o.status.code(), 0);
        EXPECT_NE(o.run.slots()[1].request.get(), nullptr);
        EXPECT_EQ(o.run.mirrors()[0].responses(), c.responses + 1);
        break;
      case Text::kNoRanges:
        EXPECT_EQ(o.status.code(), ZN_ERR_NO_RANDOM_ACCESS);
        EXPECT_EQ(std::string(o.status.message()),
                  expectedText(diag::Msg::kNoRandomAccess, 2, 1, ZN_ERR_NO_RANDOM_ACCESS));
        break;
      case Text::kNoLength:
        EXPECT_EQ(o.status.code(), ZN_ERR_LENGTH);
        EXPECT_EQ(std::string(o.status.message()),
                  expectedText(diag::Msg::kNoLength, 2, 1, ZN_ERR_LENGTH));
        break;
    }
    if (c.result != kResultReading) {
      // Refused: closed, nothing written, nothing counted.
      EXPECT_EQ(o.run.slots()[1].request.get(), nullptr);
      EXPECT_EQ(o.run.slots()[1].segment, -1);
      EXPECT_EQ(o.run.plan()[1].owner, -1);
      EXPECT_EQ(o.run.slots().busyMask(), 0u);
      EXPECT_EQ(o.run.mirrors()[0].responses(), c.responses);
    }
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(o.run.plan()[1].pos, 100u);
  }
}

TEST_F(ResponseTest, FirstResponseOfAFreshRunFixesTheLength) {
  addServer();
  obj.run.mode().setAwaitingFirstResponse(1);
  obj.status.contentLength = 0;
  send(0, 0, RawAnswer{.headers = {{"Content-Length", "100000"}}, .body = pattern(100000)});
  EXPECT_EQ(complete(0), kResultReading);
  // Asked from byte 0 without a Range header: random access is not examined.
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(obj.status.contentLength, 100000u);
  EXPECT_EQ(obj.run.mirrors()[0].noRanges(), 0u);
  EXPECT_EQ(obj.run.mirrors()[0].responses(), 1u);
  EXPECT_EQ(obj.run.slots()[0].phase(), SlotPhase::kReading);
}

TEST_F(ResponseTest, FirstResponseEndingInItsFirstCompletionIsMeasuredByItsLength) {
  // The fresh run's only segment is still planned empty when the whole
  // answer is already there: a body cut short must not pass for the file.
  struct Case {
    const char* name;
    size_t sent;
    uint32_t result;
    int32_t error;
  };
  constexpr Case kCases[] = {
      {"the whole body", 100000, kResultSegmentDone, 0},
      {"a connection dropped after 5000 bytes", 5000, kResultServerFailure, ZN_ERR_SHORT_DATA},
  };
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    obj.run.mode().setAwaitingFirstResponse(1);
    obj.run.targetFile().setResumed(0);
    obj.status.contentLength = 0;
    obj.status.succeed();
    obj.run.mode().setOpenConnections(1);
    (void)obj.run.plan().planSegments(obj.status.contentLength, true, 1);
    send(0, 0,
         RawAnswer{.headers = {{"Content-Length", "100000"}},
                   .body = pattern(c.sent),
                   .initial = c.sent,
                   .chunk = c.sent});
    EXPECT_EQ(drain(0), c.result);
    EXPECT_EQ(obj.status.code(), c.error);
    EXPECT_EQ(obj.status.contentLength, 100000u);
    EXPECT_EQ(obj.run.plan()[0].pos, c.sent);
    obj.run.requests().closeSlot(0);
  }
}

TEST_F(ResponseTest, FirstAnswerAskedAgainFromItsPositionGivesTheWholeLength) {
  // The first answer failed after 3000 bytes; the request from byte 3000
  // announces the other 97000, and the file is 100000 bytes long.
  addServer();
  obj.run.mode().setAwaitingFirstResponse(1);
  obj.run.targetFile().setResumed(0);
  obj.status.contentLength = 0;
  obj.run.mode().setOpenConnections(1);
  (void)obj.run.plan().planSegments(obj.status.contentLength, true, 1);
  obj.run.plan()[0] = Segment{0, 100000, 3000, -1};
  send(0, 0,
       RawAnswer{.status = 206,
                 .headers = {{"Accept-Ranges", "bytes"},
                             {"Content-Range", "bytes 3000-99999/100000"},
                             {"Content-Length", "97000"}},
                 .body = pattern(97000, 3000)});
  EXPECT_EQ(complete(0), kResultReading);
  EXPECT_EQ(obj.status.contentLength, 100000u);
  EXPECT_EQ(obj.run.plan()[0].end, 100000u);
}

TEST_F(ResponseTest, LaterResponsesDoNotChangeTheLength) {
  struct Case {
    uint32_t awaiting, resumed;
    uint64_t after;
  };
  constexpr Case kCases[] = {{1, 0, 300}, {0, 0, 0}, {1, 1, 0}};
  addServer();
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.awaiting << c.resumed);
    obj.run.mode().setAwaitingFirstResponse(c.awaiting);
    obj.run.targetFile().setResumed(c.resumed);
    obj.status.contentLength = 0;
    send(0, 0, RawAnswer{.headers = {{"Content-Length", "300"}}, .body = pattern(300)});
    EXPECT_EQ(complete(0), kResultReading);
    EXPECT_EQ(obj.status.contentLength, c.after);
  }
}

TEST_F(ResponseTest, FreshRunWithoutLengthGoesSingleStreamOrToAnotherServer) {
  struct Case {
    uint32_t servers;
    uint32_t result;
    uint32_t disabled;
  };
  constexpr Case kCases[] = {{1, kResultSingleStream, 0}, {2, kResultServerFailure, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.servers);
    obj.run.mirrors().resetGroup();
    addServers(c.servers);
    seen_.clear();
    obj.run.mode().setAwaitingFirstResponse(1);
    obj.status.contentLength = 0;
    send(0, 0, RawAnswer{.body = pattern(10)});
    EXPECT_EQ(complete(0), c.result);
    EXPECT_EQ(seen_, (std::vector<Seen>{{ZN_NOTIFY_NO_LENGTH, "mirror0.test"}}));
    EXPECT_EQ(obj.status.code(), ZN_ERR_LENGTH);
    EXPECT_EQ(message(), expectedText(diag::Msg::kNoLength, 1, 1, ZN_ERR_LENGTH));
    EXPECT_EQ(obj.run.mirrors()[0].badLength(), 1u);
    EXPECT_EQ(obj.run.mirrors()[0].noRanges(), 0u);
    EXPECT_EQ(obj.run.mirrors()[0].disabled(), c.disabled);
    EXPECT_EQ(obj.run.mirrors()[0].excludedNoRanges(), c.disabled);
  }
}

TEST_F(ResponseTest, PeerAddressIsTakenAtTheFirstResponse) {
  addServer();
  obj.run.mirrors().startOver();               // no mirror connected
  send(0, 0, RawAnswer{.body = pattern(10)});  // no socket behind this request
  (void)complete(0);
  EXPECT_EQ(obj.run.mirrors()[0].peer().error, static_cast<uint32_t>(EBADF));
  EXPECT_EQ(obj.run.mirrors()[0].peer().length, 16);
}

}  // namespace
}  // namespace zebnet::testing
