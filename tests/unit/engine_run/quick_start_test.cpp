// The quick start (ZN_FLAG_QUICK_START): the connection count rule itself; a
// fresh run on the fake client that opens only the connections its file
// needs once the first answer has given the length; and the first stream's
// whole-file request replaced by one for its segment's rest.
#include "engine/quick_start.h"

#include <cstdint>
#include <optional>
#include <string>

#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kUnit = 262144;

TEST(FittedConnections, OnePerStartedUnitAtMostWhatWasAsked) {
  struct Case {
    const char* name;
    uint64_t length;
    uint32_t asked;
    uint32_t expected;
  };
  const Case cases[] = {
      {"length unknown", 0, 10, 10},
      {"one byte", 1, 10, 1},
      {"just under the unit", kUnit - 1, 5, 1},
      {"exactly the unit", kUnit, 5, 1},
      {"a byte more", kUnit + 1, 5, 2},
      {"1 MiB, ten asked", kMiB, 10, 4},
      {"1 MiB, five asked", kMiB, 5, 4},
      {"1 MiB, three asked", kMiB, 3, 3},
      {"4 MiB, ten asked", 4 * kMiB, 10, 10},
      {"big file", 1ull << 40, 10, 10},
      {"one asked", 64 * kMiB, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::fittedConnections(c.length, c.asked), c.expected);
  }
}

// One mirror that answers every request as asked: 206 with its range to a
// ranged request, else 200 with the whole file; 8 KiB per completion.
class QuickStartTest : public ResponseTest {
 protected:
  void prepare() override {
    ResponseTest::prepare();
    readyForSteps();
    addServers(1);
  }
  void SetUp() override {
    ResponseTest::SetUp();
    http.setHandler([this](const FakeNetRequest& r) -> FakeNetResponse {
      RawAnswer a = answerAsAsked(r, file_);
      if (!r.spec.range && !firstAnnounces_) a.headers.erase(a.headers.begin());
      if (r.spec.range && misplaces_) {
        // The right number of bytes, from the file's start.
        const uint64_t count = a.body.size();
        a.body = file_.substr(0, count);
        a.headers[1].second =
            "bytes 0-" + std::to_string(count - 1) + "/" + std::to_string(file_.size());
      }
      if (!r.spec.range && firstStalls_) {
        // The whole-file stream brings its first 8 KiB and then waits, so
        // the other connections' ranged answers come in meanwhile.
        a.body.resize(std::min<size_t>(8192, a.body.size()));
        a.stallAfterBody = true;
      }
      a.initial = r.spec.range || firstWithData_ ? std::min<size_t>(8192, a.body.size()) : 0;
      return a;
    });
  }

  // A fresh run of `connections` over `length` bytes, its first request out.
  void startRun(bool quick, uint32_t connections, uint64_t length, bool tail = false) {
    file_ = pattern(length);
    restart([&](RunBuilder& b) { b.quickStart(quick).tailSharing(tail).connections(connections); });
    obj.run.mode().setOpenConnections(connections);
    obj.run.resetRun(0);
    obj.run.mode().setAwaitingFirstResponse(1);
    ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  }

  std::string file_;
  // Whether the answer to the whole-file request brings data with its head.
  bool firstWithData_ = true;
  // Whether that answer then falls silent after its first 8 KiB.
  bool firstStalls_ = false;
  // Whether that answer says "Accept-Ranges: bytes".
  bool firstAnnounces_ = true;
  // Whether every ranged answer carries the file's start instead.
  bool misplaces_ = false;
};

struct FitCase {
  const char* name;
  bool fit;
  uint32_t connections;
  uint64_t length;
  uint32_t expectedConnections;
};

inline std::ostream& operator<<(std::ostream& out, const FitCase& c) { return out << c.name; }

constexpr FitCase kFitCases[] = {
    {"withoutTheFlagEveryConnection", false, 10, 700 * 1024, 10},
    {"withItOnePerStartedUnit", true, 10, 700 * 1024, 3},
    {"fewerAskedThanThat", true, 2, 700 * 1024, 2},
};

class FitCases : public QuickStartTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitCases, ASmallFileOpensOnlyTheConnectionsItNeeds) {
  const FitCase& c = GetParam();
  startRun(c.fit, c.connections, c.length);
  ASSERT_EQ(obj.run.step(), std::nullopt);  // the first head: the plan, the other requests
  EXPECT_EQ(obj.run.mode().openConnections(), c.expectedConnections);
  EXPECT_EQ(http.requestCount(), c.expectedConnections);
  for (uint32_t k = 0; k < kMaxSlots; ++k) {
    EXPECT_EQ(obj.run.slots()[k].request != nullptr, k < c.expectedConnections) << k;
  }
  std::optional<bool> ended;
  for (int k = 0; k < 5000 && !ended; ++k) ended = obj.run.step();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(fileBytes() == file_) << "the file differs";
}

std::string caseName(const ::testing::TestParamInfo<FitCase>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, FitCases, ::testing::ValuesIn(kFitCases), caseName);

struct BoundCase {
  const char* name;
  bool quick;
  bool tail;
  uint64_t length;
  bool bounded;  // slot 0's first request replaced by a ranged one up to its end
};

inline std::ostream& operator<<(std::ostream& out, const BoundCase& c) { return out << c.name; }

constexpr BoundCase kBoundCases[] = {
    {"quickStartWithTailSharing", true, true, 3 * kMiB, true},
    {"quickStartAloneAsksForNoEnd", true, false, 3 * kMiB, false},
    {"tailSharingAlone", false, true, 3 * kMiB, false},
    {"neither", false, false, 3 * kMiB, false},
    // Segments longer than kBoundMaxBytes keep their first stream.
    {"longSegmentsKeepTheFirstStream", true, true, 3 * (engine::kBoundMaxBytes + kMiB), false},
};

class FirstStreamCases : public QuickStartTest, public ::testing::WithParamInterface<BoundCase> {};

std::string boundName(const ::testing::TestParamInfo<BoundCase>& c) { return c.param.name; }

// Three segments: once the first head has brought 8 KiB and another
// connection's ranged answer has passed the checks, slot 0 asks again from
// there to the end of segment 0, or keeps its whole-file request; either way
// the file is exact.  The first answer says nothing of ranges.
TEST_P(FirstStreamCases, TheFirstStreamAsksForItsSegmentOnly) {
  const BoundCase& c = GetParam();
  const uint64_t length = c.length;
  firstStalls_ = c.bounded;
  firstAnnounces_ = false;
  startRun(c.quick, 3, length, c.tail);
  ASSERT_EQ(obj.run.step(), std::nullopt);
  ASSERT_EQ(obj.run.mode().openConnections(), 3u);
  EXPECT_EQ(obj.run.plan()[0].pos, 8192u);
  EXPECT_EQ(obj.run.plan()[0].owner, 0);
  EXPECT_EQ(obj.run.slots()[0].segment, 0);
  ASSERT_NE(obj.run.slots()[0].request, nullptr);
  // Not before another connection's ranged answer from the mirror passed
  // the checks: that is what shows the mirror serves ranges at all.
  EXPECT_FALSE(http.request(0).closed);
  EXPECT_EQ(http.requestCount(), 3u);
  for (int k = 0; k < 400 && c.bounded && http.requestCount() == 3; ++k) {
    ASSERT_EQ(obj.run.step(), std::nullopt);
  }
  EXPECT_EQ(http.request(0).closed, c.bounded);
  EXPECT_EQ(http.requestCount(), c.bounded ? 4u : 3u);
  if (c.bounded) {
    const std::string line = rangeLine(http.request(3));
    const std::string tail = "-" + std::to_string(obj.run.plan()[0].end - 1) + "\r\n";
    EXPECT_TRUE(line.starts_with("Range: bytes=")) << line;
    EXPECT_TRUE(line.ends_with(tail)) << line;
    EXPECT_NE(line, "Range: bytes=0" + tail);
    EXPECT_EQ(obj.run.slots()[0].rangeEnd, obj.run.plan()[0].end);
  }
  EXPECT_EQ(rangeLine(http.request(0)), "");
  if (c.quick && c.tail && !c.bounded) {
    // Decided once: a first stream whose rest falls under the bound later on
    // keeps its request.
    const Segment& first = obj.run.plan()[0];
    for (int k = 0; k < 20000 && first.pos + engine::kBoundMaxBytes < first.end + kMiB; ++k) {
      ASSERT_EQ(obj.run.step(), std::nullopt);
    }
    EXPECT_FALSE(http.request(0).closed);
  }
  std::optional<bool> ended;
  for (int k = 0; k < 20000 && !ended; ++k) ended = obj.run.step();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);
  EXPECT_EQ(obj.status.receivedLength.load(), length);
  EXPECT_TRUE(fileBytes() == file_) << "the file differs";
}

// A first answer that says the mirror serves ranges: slot 0 is asked again
// for its segment's rest in the pass of its first data, the one that asks
// the other connections, without waiting for their answers.
TEST_P(FirstStreamCases, TheFirstAnswersWordBoundsTheFirstStreamAtOnce) {
  const BoundCase& c = GetParam();
  const uint64_t length = c.length;
  startRun(c.quick, 3, length, c.tail);
  ASSERT_EQ(obj.run.step(), std::nullopt);
  ASSERT_EQ(obj.run.mode().openConnections(), 3u);
  EXPECT_EQ(http.request(0).closed, c.bounded);
  ASSERT_EQ(http.requestCount(), c.bounded ? 4u : 3u);
  if (c.bounded) {
    EXPECT_EQ(rangeLine(http.request(3)),
              "Range: bytes=8192-" + std::to_string(obj.run.plan()[0].end - 1) + "\r\n");
    EXPECT_EQ(obj.run.slots()[0].rangeEnd, obj.run.plan()[0].end);
  }
  std::optional<bool> ended;
  for (int k = 0; k < 20000 && !ended; ++k) ended = obj.run.step();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);
  EXPECT_EQ(obj.status.receivedLength.load(), length);
  EXPECT_TRUE(fileBytes() == file_) << "the file differs";
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstStreamCases, ::testing::ValuesIn(kBoundCases), boundName);

// A mirror that says it serves ranges and then misplaces every one: the
// first stream, bounded on its word, is gone, so the run starts over from
// byte 0 on a single stream (which asks for no range) and still ends with
// the exact file.
TEST_F(QuickStartTest, AMirrorThatBeliesItsWordStartsOverOnOneStream) {
  misplaces_ = true;
  const uint64_t length = 3 * kMiB;
  startRun(true, 3, length, true);
  ASSERT_EQ(obj.run.step(), std::nullopt);
  ASSERT_EQ(http.requestCount(), 4u);
  EXPECT_TRUE(http.request(0).closed);
  std::optional<bool> ended;
  for (int k = 0; k < 20000 && !ended; ++k) ended = obj.run.step();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(fileBytes() == file_) << "the file differs";
  EXPECT_EQ(obj.status.receivedLength.load(), length);
  EXPECT_EQ(obj.run.mode().singleStream(), 1u);
  // The first request and the new start carry no range; no ranged request
  // follows the new start.
  size_t plain = 0;
  size_t last = 0;
  for (size_t k = 0; k < http.requestCount(); ++k) {
    if (rangeLine(http.request(k)).empty()) {
      ++plain;
      last = k;
    }
  }
  EXPECT_EQ(plain, 2u);
  EXPECT_EQ(last + 1, http.requestCount());
}

// A first answer whose head comes alone: slot 0 is asked again in the pass
// that finds its first data, not before (a request from byte 0 would carry
// no Range at all).
TEST_F(QuickStartTest, TheFirstStreamIsBoundedOnceItHasBroughtData) {
  firstWithData_ = false;
  firstStalls_ = true;
  const uint64_t length = 3 * kMiB;
  startRun(true, 3, length, true);
  ASSERT_EQ(obj.run.step(), std::nullopt);  // the head: the plan, the other requests
  ASSERT_EQ(obj.run.mode().openConnections(), 3u);
  EXPECT_EQ(obj.run.plan()[0].pos, 0u);
  EXPECT_EQ(http.requestCount(), 3u);
  EXPECT_FALSE(http.request(0).closed);
  for (int k = 0; k < 400 && http.requestCount() == 3; ++k) {
    ASSERT_EQ(obj.run.step(), std::nullopt);
  }
  ASSERT_EQ(http.requestCount(), 4u);
  EXPECT_TRUE(http.request(0).closed);
  const uint64_t from = obj.run.plan()[0].pos;
  EXPECT_GT(from, 0u);
  EXPECT_EQ(rangeLine(http.request(3)), "Range: bytes=" + std::to_string(from) + "-" +
                                            std::to_string(obj.run.plan()[0].end - 1) + "\r\n");
  std::optional<bool> ended;
  for (int k = 0; k < 5000 && !ended; ++k) ended = obj.run.step();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(fileBytes() == file_) << "the file differs";
}

// A resumed run continues the segments its record names, as without the flag.
TEST_F(QuickStartTest, AResumedRunKeepsItsSegments) {
  const uint64_t length = 3 * kMiB;
  file_ = pattern(length);
  restart([](RunBuilder& b) { b.quickStart().connections(6); });
  obj.run.mode().setOpenConnections(6);
  obj.run.resetRun(0);
  obj.status.contentLength = length;
  for (uint32_t i = 0; i < 6; ++i) {
    obj.run.plan()[i] = Segment{i * length / 6, (i + 1) * length / 6, i * length / 6 + 100, -1};
  }
  obj.run.mode().setOpenConnections(6);
  obj.run.targetFile().setResumed(1);
  obj.run.mode().setResumeCursor(0);
  obj.run.mode().setAwaitingFirstResponse(1);
  ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
  ASSERT_EQ(obj.run.step(), std::nullopt);
  EXPECT_EQ(obj.run.mode().openConnections(), 6u);
  EXPECT_EQ(http.requestCount(), 6u);
  for (uint32_t k = 0; k < kMaxSlots; ++k) obj.run.requests().closeSlot(k);
}

}  // namespace
}  // namespace zebnet::testing
