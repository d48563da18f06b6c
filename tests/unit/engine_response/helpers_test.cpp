// The small rules the handler relies on: the slow-link time-out test and
// the parsing of Content-Length and Content-Range texts.
#include <limits>

#include "engine/response_checks.h"
#include "response_fixture.h"

namespace zebnet::testing {
namespace {

struct SlowCase {
  const char* name;
  uint32_t error;
  uint32_t ageSeconds;
  uint32_t maxSpeed;
  uint32_t avgSpeed;
  bool slow;
};

constexpr SlowCase kSlowCases[] = {
    {"far slower than its server", platform::kErrorTimeout, 30, 50000, 1000, true},
    {"twenty times is not more", platform::kErrorTimeout, 30, 20000, 1000, false},
    {"just over twenty times", platform::kErrorTimeout, 30, 21000, 1000, true},
    {"no speed of its own", platform::kErrorTimeout, 30, 300, 0, true},
    {"server itself slow", platform::kErrorTimeout, 30, 256, 0, false},
    {"ten seconds is too young", platform::kErrorTimeout, 10, 50000, 1000, false},
    {"eleven seconds", platform::kErrorTimeout, 11, 50000, 1000, true},
    {"another error", platform::kErrorCannotConnect, 30, 50000, 1000, false},
};

TEST_F(ServerTest, SlowTimeoutBlamesTheConnectionOnlyWhenItLagsFarBehind) {
  addServer();
  for (const SlowCase& c : kSlowCases) {
    SCOPED_TRACE(c.name);
    clock.set(1000000);
    ConnSlot& slot = obj.slots[0];
    slot.server = 0;
    slot.startTime = 1000 - c.ageSeconds;
    slot.avgSpeed = c.avgSpeed;
    obj.servers[0].maxSpeed = c.maxSpeed;
    EXPECT_EQ(obj.isSlowTimeout(slot, c.error), c.slow);
  }
}

TEST(HeaderText, LengthIsReadLikeASigned64BitNumber) {
  struct Case {
    const char* text;
    int64_t value;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr Case kCases[] = {
      {"123", 123},
      {"  42", 42},
      {"\t\r\n 9", 9},
      {"+7", 7},
      {"-5", -5},
      {"12abc", 12},
      {"1 2", 1},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"+", 0},
      {"0000000000000000000000001", 1},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999999", kMin},
      {"4294967296", 4294967296},
  };
  for (const Case& c : kCases) EXPECT_EQ(engine::parseInt64(c.text), c.value) << c.text;
}

TEST(HeaderText, ContentRangeNeedsBothNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int64_t first, last;
  };
  constexpr Case kCases[] = {
      {"bytes 100-499/500", true, 100, 499},
      {"bytes   100 - 499 / 500", true, 100, 499},
      {"bytes100-499/500", true, 100, 499},
      {"bytes 100-499", true, 100, 499},
      {"bytes 0-0/1", true, 0, 0},
      {"bytes -5--1/9", true, -5, -1},
      {"bytes 100-", false, 0, 0},
      {"bytes 100 499/500", false, 0, 0},
      {"bytes */500", false, 0, 0},
      {"bytes=100-499/500", false, 0, 0},
      {" bytes 100-499/500", false, 0, 0},
      {"items 100-499/500", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int64_t first = 0;
    int64_t last = 0;
    EXPECT_EQ(engine::parseContentRange(c.text, &first, &last), c.ok);
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
}

TEST(HeaderText, ContentRangeTotalAfterTheSlash) {
  struct Case {
    const char* text;
    bool ok;
    int64_t total;
  };
  const Case kCases[] = {
      {"bytes 100-499/500", true, 500}, {"bytes 100-499 / 8000", true, 8000},
      {"bytes 100-499/*", false, 0},    {"bytes 100-499", false, 0},
      {"bytes */500", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int64_t total = 0;
    EXPECT_EQ(engine::parseContentRangeTotal(c.text, &total), c.ok);
    if (c.ok) {
      EXPECT_EQ(total, c.total);
    }
  }
}

TEST(HeaderText, LowerCaseTouchesOnlyAsciiLetters) {
  char text[] = "BYTES 1-2/3 \xB2\xE2";
  engine::toLowerAscii(text);
  EXPECT_STREQ(text, "bytes 1-2/3 \xB2\xE2");
}

}  // namespace
}  // namespace zebnet::testing
