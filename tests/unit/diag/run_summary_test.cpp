// The run summary appended to the message at the end of a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/messages.h"
#include "support/diag_fixture.h"
#include "support/mirror_setup.h"
#include "support/supervision_times.h"

namespace zebnet::testing {
namespace {

using diag::Msg;

class RunSummaryTest : public DiagTest {
 protected:
  // A run that started `seconds` ago.
  void runFor(uint32_t seconds) {
    setStart(obj_.run.supervision(), kNowMs / 1000 - seconds);
    obj_.run.figures().setStart(kNowMs / 100 - seconds * 10);
  }

  // The summary as the test expects it, built independently of the code.
  std::string header(int m, uint32_t b, uint32_t t, uint32_t s, uint32_t p, uint32_t r, uint32_t c,
                     int u) {
    char out[200];
    std::snprintf(out, sizeof out, " -- M%d B%u T%u S%u P%u R%u, C%u, U%d, V1011", m, b, t, s, p, r,
                  c, u);
    return out;
  }
  std::string group(const ServerEntry& e) {
    char out[200];
    std::snprintf(out, sizeof out, "<R%u E%u B%llu S%u L%u D%u> ", e.failures(), e.lastError(),
                  static_cast<unsigned long long>(e.bytes()), e.httpStatus(), e.badLength(),
                  e.noRanges());
    return out;
  }
};

TEST_F(RunSummaryTest, StoppedRunOnTwoServers) {
  restart([](RunBuilder& b) { b.connections(4); });
  obj_.status.fail(-5, Msg::kUserStopped);
  runFor(20);
  obj_.run.figures().noteFirstData(obj_.run.figures().startTick() + 7);
  obj_.run.mode().setSingleStream(0);
  obj_.run.figures().countBytes(2'000'000);
  obj_.status.currentSpeed = 96 * 1024;
  for (uintptr_t i = 0; i < 3; ++i) obj_.run.slots()[i].request = dummyRequest();
  obj_.run.mirrors().setCount(2);
  obj_.run.mirrors().addBytes(0, 1'500'000);
  obj_.run.mirrors().recordStatus(0, 206);
  setFailures(obj_.run.mirrors(), 1, 2);
  obj_.run.mirrors().recordError(1, 12002);
  obj_.run.mirrors().addBytes(1, 500'000);
  obj_.run.mirrors().recordStatus(1, 206);
  obj_.status.withMessage(
      [](char* text, size_t capacity) { std::memset(text + 200, 'x', capacity + 1 - 200); });

  obj_.run.appendRunSummary();

  const std::string expected =
      gbk("下载被用户终止(错误码: -5) -- M0 B7 T20 S100000 P98304 R4, C3, U2, V1011"
          "<R0 E0 B1500000 S206 L0 D0> <R2 E12002 B500000 S206 L0 D0> ");
  EXPECT_EQ(hex(messageOf(obj_)), hex(expected));
  EXPECT_EQ(terminatorPlace(obj_), '\0');
}

TEST_F(RunSummaryTest, SuccessfulRunWhereOnlyTheFirstServerDelivered) {
  restart([](RunBuilder& b) { b.connections(0); });  // the host's value as passed, before clamping
  obj_.status.succeed();
  runFor(4);
  obj_.run.figures().noteFirstData(obj_.run.figures().startTick() + 3);
  obj_.run.figures().countBytes(4'000'000);
  obj_.status.currentSpeed = 1'000'000;
  obj_.run.mirrors().setCount(2);
  obj_.run.mirrors().addBytes(0, 4'000'000);
  obj_.run.mirrors().recordStatus(0, 206);

  obj_.run.appendRunSummary();

  EXPECT_EQ(hex(messageOf(obj_)),
            hex(gbk("操作成功完成(错误码: 0) -- M0 B3 T4 S1000000 P1000000 R0, C0, U2, V1011"
                    "<R0 E0 B4000000 S206 L0 D0> <R0 E0 B0 S0 L0 D0> ")));
}

TEST_F(RunSummaryTest, RunOfUnderOneSecondCountsAsOne) {
  restart([](RunBuilder& b) { b.connections(5); });
  obj_.status.succeed();
  runFor(0);
  obj_.run.mode().setSingleStream(1);
  obj_.run.figures().countBytes(5000);
  // Busy slots are counted wherever they are.
  obj_.run.slots()[0].request = dummyRequest();
  obj_.run.slots()[7].request = dummyRequest();
  obj_.run.mirrors().setCount(1);
  obj_.run.mirrors().addBytes(0, 5000);
  obj_.run.mirrors().recordStatus(0, 200);
  obj_.run.mirrors().noteBadLength(0);
  obj_.run.mirrors().noteNoRanges(0);

  obj_.run.appendRunSummary();

  EXPECT_EQ(hex(messageOf(obj_)),
            hex(gbk("操作成功完成(错误码: 0) -- M1 B0 T1 S5000 P0 R5, C2, U1, V1011"
                    "<R0 E0 B5000 S200 L1 D1> ")));
}

TEST_F(RunSummaryTest, RateKeepsTheLowThirtyTwoBits) {
  obj_.status.succeed();
  runFor(1);
  obj_.run.figures().countBytes((uint64_t{5} << 32) + 7);
  obj_.run.mirrors().setCount(1);
  obj_.run.appendRunSummary();
  EXPECT_NE(messageOf(obj_).find(" T1 S7 P0 "), std::string::npos) << messageOf(obj_);
}

TEST_F(RunSummaryTest, LongPathAndTenServersCutAtTheLastByte) {
  restart([](RunBuilder& b) { b.connections(10); });
  const std::string path = "/data/" + std::string(kFilePathMax - 6, 'f');
  ASSERT_EQ(path.size(), kFilePathMax);
  obj_.status.fail(28, Msg::kWriteFailed, path.c_str());
  const std::string text = messageOf(obj_);
  ASSERT_LT(text.size(), 300u);

  runFor(100);
  obj_.run.figures().noteFirstData(obj_.run.figures().startTick() + 12);
  obj_.run.figures().countBytes(1'000'000'000);
  obj_.status.currentSpeed = 10'000'000;
  obj_.run.mirrors().setCount(10);
  std::string full = text + header(0, 12, 100, 10'000'000, 10'000'000, 10, 0, 10);
  for (uint32_t i = 0; i < 10; ++i) {
    setFailures(obj_.run.mirrors(), i, 20 + i);
    obj_.run.mirrors().recordError(i, 12002);
    obj_.run.mirrors().addBytes(i, 100'000'000'000ull + i);
    obj_.run.mirrors().recordStatus(i, 206);
    full += group(obj_.run.mirrors()[i]);
  }
  ASSERT_GT(full.size(), kMessageMax + 50);
  // The cut falls inside a group, not between two.
  ASSERT_NE(full.substr(kMessageMax - 2, 2), "> ");
  ASSERT_NE(full[kMessageMax], '<');

  obj_.run.appendRunSummary();

  const std::string message = messageOf(obj_);
  EXPECT_EQ(message, full.substr(0, kMessageMax));
  EXPECT_EQ(message.size(), kMessageMax);
  EXPECT_EQ(terminatorPlace(obj_), '\0');
  // The last server groups are missing, the first ones are whole.
  EXPECT_EQ(message.find(group(obj_.run.mirrors()[9])), std::string::npos);
  EXPECT_NE(message.find(group(obj_.run.mirrors()[0])), std::string::npos);
}

// Where the text already ends decides how much of the summary fits.
struct RoomCase {
  const char* name;
  // A positive offset makes the text longer and so leaves less room.
  int offset;  // the text's length relative to `anchor`
  enum Anchor { kFromEnd, kHeaderFits, kFirstGroupFits } anchor;
  const char* ending;  // what the message must end with
};

// The header is 38 bytes long in this test and a group 22. "Header one byte short" thus starts
// with a text of kMessageMax - 37 bytes, and the 37 bytes left take all but the last digit of
// V1011.
constexpr RoomCase kRooms[] = {
    {"header exactly fills the room", 0, RoomCase::kHeaderFits, "V1011"},
    {"header one byte short", 1, RoomCase::kHeaderFits, "V101"},
    {"one byte after the header", -1, RoomCase::kHeaderFits, "V1011<"},
    {"header and first group exactly fill the room", 0, RoomCase::kFirstGroupFits, "D0> "},
    {"first group one byte short", 1, RoomCase::kFirstGroupFits, "D0>"},
    {"one byte of room", -1, RoomCase::kFromEnd, " "},
    {"no room at all", 0, RoomCase::kFromEnd, "tt"},
};

TEST_F(RunSummaryTest, RoomDecidesWhatFollows) {
  restart([](RunBuilder& b) { b.connections(3); });
  runFor(8);
  obj_.run.figures().countBytes(800);
  obj_.run.mirrors().setCount(2);
  obj_.run.mirrors().recordStatus(0, 206);
  obj_.run.mirrors().recordStatus(1, 206);
  const std::string head = header(0, 0, 8, 100, 0, 3, 0, 2);
  const std::string groups = group(obj_.run.mirrors()[0]) + group(obj_.run.mirrors()[1]);

  for (const RoomCase& c : kRooms) {
    SCOPED_TRACE(c.name);
    size_t anchor = kMessageMax;
    if (c.anchor == RoomCase::kHeaderFits) anchor -= head.size();
    if (c.anchor == RoomCase::kFirstGroupFits)
      anchor -= head.size() + group(obj_.run.mirrors()[0]).size();
    const std::string text(anchor + c.offset, 't');
    obj_.status.withMessage([&](char* buffer, size_t capacity) {
      std::memcpy(buffer, text.c_str(), text.size() + 1);
      buffer[capacity] = 'x';
    });

    obj_.run.appendRunSummary();

    const std::string message = messageOf(obj_);
    EXPECT_EQ(message, (text + head + groups).substr(0, kMessageMax));
    EXPECT_TRUE(message.ends_with(c.ending)) << message.substr(message.size() - 12);
    EXPECT_EQ(terminatorPlace(obj_), '\0');
  }
}

TEST_F(RunSummaryTest, ShortTextTakesTheWholeSummary) {
  obj_.status.fail(-11, Msg::kTooSlow);
  runFor(60);
  obj_.run.mirrors().setCount(10);
  std::string expected = messageOf(obj_) + header(0, 0, 60, 0, 0, 0, 0, 10);
  for (const ServerEntry& e : obj_.run.mirrors()) expected += group(e);
  ASSERT_LT(expected.size(), kMessageMax);
  obj_.run.appendRunSummary();
  EXPECT_EQ(messageOf(obj_), expected);
}

}  // namespace
}  // namespace zebnet::testing
