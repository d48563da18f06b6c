// Bounded formatting: a piece that fits is terminated, a piece of exactly the
// room fills it without a terminator, a longer piece fills the room with its
// beginning and returns -1.
#include "platform/bounded_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zebnet::platform {
namespace {

struct FormatCase {
  const char* name;
  size_t room;
  const char* text;  // formatted through "%s"
  int result;
  const char* stored;  // the bytes the room holds afterwards
  bool terminated;
};

constexpr FormatCase kCases[] = {
    {"fits", 10, "abc", 3, "abc", true},
    {"one byte spare", 4, "abc", 3, "abc", true},
    {"exactly the room", 3, "abc", 3, "abc", false},
    {"too long", 2, "abc", -1, "ab", false},
    {"no room", 0, "abc", -1, "", false},
    {"empty into no room", 0, "", 0, "", false},
    {"empty", 5, "", 0, "", true},
};

TEST(BoundedFormatTest, Table) {
  for (const FormatCase& c : kCases) {
    SCOPED_TRACE(c.name);
    char dst[32];
    std::memset(dst, 'X', sizeof dst);
    EXPECT_EQ(boundedFormat(dst, c.room, "%s", c.text), c.result);
    const size_t n = std::strlen(c.stored);
    EXPECT_EQ(std::string(dst, n), c.stored);
    if (c.terminated) {
      EXPECT_EQ(dst[n], '\0');
    } else {
      EXPECT_EQ(dst[n], 'X') << "nothing written past the room";
    }
    for (size_t i = c.room; i < sizeof dst; ++i) EXPECT_EQ(dst[i], 'X') << "byte " << i;
  }
}

TEST(BoundedFormatTest, NumbersAndSeveralArguments) {
  char dst[16];
  std::memset(dst, 'X', sizeof dst);
  EXPECT_EQ(boundedFormat(dst, sizeof dst, "%u/%d %s", 12u, -3, "ok"), 8);
  EXPECT_STREQ(dst, "12/-3 ok");
  std::memset(dst, 'X', sizeof dst);
  EXPECT_EQ(boundedFormat(dst, 5, "%u/%d %s", 12u, -3, "ok"), -1);
  EXPECT_EQ(std::string(dst, 6), "12/-3X");
}

// Rooms beyond the stack scratch take the heap; the rules stay the same.
TEST(BoundedFormatTest, LargeRoomsFollowTheSameRules) {
  const std::string text(3000, 'q');
  struct LargeCase {
    size_t room;
    int result;
  };
  constexpr LargeCase kLarge[] = {{4000, 3000}, {3000, 3000}, {2000, -1}};
  for (const LargeCase& c : kLarge) {
    SCOPED_TRACE(c.room);
    std::string dst(4100, 'X');
    EXPECT_EQ(boundedFormat(dst.data(), c.room, "%s", text.c_str()), c.result);
    const size_t n = std::min(c.room, text.size());
    EXPECT_EQ(dst.substr(0, n), text.substr(0, n));
    EXPECT_EQ(dst[n], c.room > text.size() ? '\0' : 'X');
  }
}

}  // namespace
}  // namespace zebnet::platform
