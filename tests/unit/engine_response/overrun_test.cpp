// A server that sends more than the file holds: once the file's length is
// known no byte lands beyond it, while the segment's position still moves
// on by everything received, so the supervision pass sees the overrun.
// (Found by the first-response fuzz target: a single stream resumed on a
// 9985-byte file took a 92 KB answer without a length and grew the file.)
#include <sys/stat.h>

#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

struct OverrunCase {
  const char* name;
  uint32_t singleStream;
  uint32_t awaiting;    // the run's first response (a fresh run fixes the length from it)
  uint64_t length;      // the file's length as the run knows it (0: from the answer)
  uint64_t start, pos;  // the asked segment [start, length), its position
  uint32_t status;
  std::vector<std::pair<std::string, std::string>> headers;
  size_t body;          // bytes sent
  uint64_t fileLength;  // what the file must end up as
};

const OverrunCase kCases[] = {
    {"single stream without a length, the file's length known",
     1,
     0,
     9985,
     0,
     0,
     200,
     {},
     92261,
     9985},
    {"last segment of several, answer longer than its Content-Length",
     0,
     0,
     50000,
     20000,
     30000,
     206,
     {{"Accept-Ranges", "bytes"},
      {"Content-Range", "bytes 30000-49999/50000"},
      {"Content-Length", "20000"}},
     45000,
     50000},
    {"fresh run, length from Content-Range only",
     0,
     1,
     0,
     0,
     0,
     200,
     {{"Content-Range", "bytes 0-9999/10000"}},
     30000,
     10000},
};

TEST_F(ResponseTest, NothingIsWrittenBeyondTheKnownLength) {
  addServer();
  for (const OverrunCase& c : kCases) {
    SCOPED_TRACE(c.name);
    obj.run.targetFile().close();  // one lock holder at a time
    openTarget(path_.c_str(), platform::Disposition::kCreateAlways);
    obj.run.mode().setSingleStream(c.singleStream);
    obj.run.mode().setAwaitingFirstResponse(c.awaiting);
    obj.run.targetFile().setResumed(0);
    obj.status.contentLength = c.length;
    restartMirrors(obj.run.mirrors());
    noteResponses(obj.run.mirrors(), 0, c.awaiting != 0 ? 0 : 1);
    uint32_t segment = 0;
    if (c.start > 0) {
      twoSegments(c.start, c.length);
      obj.run.plan()[1].pos = c.pos;
      segment = 1;
    } else {
      obj.run.mode().setOpenConnections(1);
      obj.run.plan()[0] = Segment{0, c.length, c.pos, -1};
    }
    written_ = 0;
    // The body carries the file's bytes from the asked position on.
    const std::string body = pattern(c.body, c.pos);
    send(1, segment,
         RawAnswer{.status = c.status, .headers = c.headers, .body = body, .chunk = 7000});
    const uint32_t result = drain(1);
    EXPECT_TRUE(result == kResultReading || result == kResultSegmentDone) << result;

    EXPECT_EQ(written_, c.body);  // everything received is accounted for
    EXPECT_EQ(obj.run.plan()[segment].pos, c.pos + c.body);
    EXPECT_EQ(obj.status.contentLength, c.fileLength);
    const std::string file = fileBytes();
    ASSERT_EQ(file.size(), c.fileLength);
    EXPECT_EQ(file.substr(c.pos), body.substr(0, c.fileLength - c.pos));
    obj.run.requests().closeSlot(1);
  }
}

TEST_F(ResponseTest, UnknownLengthStillTakesEverything) {
  // A single stream whose length nobody knows writes all it receives.
  addServer();
  obj.run.mode().setSingleStream(1);
  obj.status.contentLength = 0;
  obj.run.plan()[0] = Segment{0, 0, 0, -1};
  const std::string body = pattern(30000);
  send(0, 0, RawAnswer{.body = body, .chunk = 8192});
  EXPECT_EQ(drain(0), kResultSegmentDone);
  EXPECT_EQ(fileBytes(), body);
}

}  // namespace
}  // namespace zebnet::testing
