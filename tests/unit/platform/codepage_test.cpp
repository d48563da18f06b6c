// GBK <-> UTF-16 conversions for the wide interface and the messages.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zebnet::platform {
namespace {

// Wide inputs as unit arrays, so unpaired surrogates can be written.
struct ToGbkCase {
  const char* name;
  // Room for seven units and a terminator. Units a row leaves out are zero, so its text ends even
  // where a lone surrogate comes last.
  char16_t in[8];
  const char* gbk;  // expected bytes
  bool exact;       // every character had a GBK form
};

// A character without a GBK form costs one `?`, not one per unit: the pair D83D DE00 gives a
// single `?`, while D800 D801, two highs that form no pair, give two.
constexpr ToGbkCase kToGbkCases[] = {
    {"empty", {0}, "", true},
    {"ASCII", {u'a', u'b', u'c', 0}, "abc", true},
    {"Chinese", {0x4E2D, 0x6587, 0}, "\xD6\xD0\xCE\xC4", true},  // 中文
    {"mixed name", {0x4E0B, 0x8F7D, u'.', u'b', u'i', u'n', 0}, "\xCF\xC2\xD4\xD8.bin", true},
    {"euro sign", {0x20AC, 0}, "\x80", true},
    {"no GBK form (U+1F600) is one ?", {u'a', 0xD83D, 0xDE00, u'b', 0}, "a?b", false},
    {"unpaired high surrogate", {u'a', 0xD800, u'b', 0}, "a?b", false},
    {"unpaired low surrogate", {0xDC00, u'x', 0}, "?x", false},
    {"high surrogate at the end", {u'a', 0xD83D, 0}, "a?", false},
    {"two unpaired highs", {0xD800, 0xD801, u'z', 0}, "??z", false},
};

TEST(CodepageTest, WideToGbkTable) {
  for (const ToGbkCase& c : kToGbkCases) {
    SCOPED_TRACE(c.name);
    char out[32];
    // The fill keeps a stray zero in the buffer from passing for the terminator that the call
    // itself must write.
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(WideCharToMultiByte(c.in, out, sizeof out), c.exact);
    EXPECT_STREQ(out, c.gbk);

    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(WideCharToMultiByteStrict(c.in, out, sizeof out), c.exact);
    // An inexact row leaves an empty string, so the "a?b" of the plain call must not show up here.
    EXPECT_STREQ(out, c.exact ? c.gbk : "") << "strict refuses instead of replacing";
  }
}

struct ToGbkRoomCase {
  const char* name;
  char16_t in[8];
  // Counted in bytes with the terminator: two Chinese characters need 2 + 2 + 1 = 5.
  size_t room;
  const char* gbk;
};

// With room 4, three bytes are left for text; the second character needs bytes three and four, so
// it is dropped whole.
constexpr ToGbkRoomCase kToGbkRoomCases[] = {
    {"fits exactly", {0x4E2D, 0x6587, 0}, 5, "\xD6\xD0\xCE\xC4"},
    {"cut before the second character", {0x4E2D, 0x6587, 0}, 4, "\xD6\xD0"},
    {"half a character never written", {0x4E2D, 0x6587, 0}, 2, ""},
    {"terminator only", {u'a', 0}, 1, ""},
    {"ASCII cut", {u'a', u'b', u'c', 0}, 3, "ab"},
    {"no room for the ?", {u'a', 0xD83D, 0xDE00, 0}, 2, "a"},
};

TEST(CodepageTest, WideToGbkNeverOverflowsAndAlwaysTerminates) {
  for (const ToGbkRoomCase& c : kToGbkRoomCases) {
    SCOPED_TRACE(c.name);
    char out[16];
    std::memset(out, 'X', sizeof out);
    (void)WideCharToMultiByte(c.in, out, c.room);
    EXPECT_STREQ(out, c.gbk);
    // The call is told of less room than the array has, so a write past the limit lands in the
    // array and shows as a changed 'X'.
    for (size_t i = c.room; i < sizeof out; ++i) EXPECT_EQ(out[i], 'X') << "byte " << i;
  }
}

TEST(CodepageTest, StrictRefusesATextThatDoesNotFit) {
  char out[8];
  std::memset(out, 'X', sizeof out);
  // Four bytes would hold both characters but not the terminator. The strict form then gives
  // nothing, where the plain one keeps the first character.
  EXPECT_FALSE(WideCharToMultiByteStrict(u"\u4E2D\u6587", out, 4));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(WideCharToMultiByteStrict(u"\u4E2D\u6587", out, 5));
  EXPECT_STREQ(out, "\xD6\xD0\xCE\xC4");
}

struct ToWideCase {
  const char* name;
  const char* gbk;
  char16_t wide[8];
};

// A bad lead byte becomes one U+FFFD and uses up only itself: in 81 7F the 7F stays as a
// character. Literals are split after a hex escape because a following b or c would be read as
// another hex digit.
constexpr ToWideCase kToWideCases[] = {
    {"empty", "", {0}},
    {"ASCII", "abc", {u'a', u'b', u'c', 0}},
    {"Chinese", "\xD6\xD0\xCE\xC4", {0x4E2D, 0x6587, 0}},
    {"euro sign", "\x80", {0x20AC, 0}},
    {"byte that starts nothing",
     "a\xFF"
     "b",
     {u'a', 0xFFFD, u'b', 0}},
    {"lead byte cut at the end", "ok\xD6", {u'o', u'k', 0xFFFD, 0}},
    {"lead byte with a bad trail",
     "\x81\x7F"
     "c",
     {0xFFFD, 0x7F, u'c', 0}},
};

TEST(CodepageTest, GbkToWideTable) {
  for (const ToWideCase& c : kToWideCases) {
    SCOPED_TRACE(c.name);
    char16_t out[16];
    std::fill(std::begin(out), std::end(out), u'X');
    // The room is given in UTF-16 units, not bytes.
    MultiByteToWideChar(c.gbk, out, std::size(out));
    EXPECT_EQ(std::u16string(out), std::u16string(c.wide));
  }
}

TEST(CodepageTest, GbkToWideCutsAtACharacterAndTerminates) {
  struct RoomCase {
    size_t room;
    const char16_t* expected;
  };
  // Room includes the terminator, so 3 units hold both characters, 2 hold one and 1 holds only the
  // end.
  constexpr RoomCase kRooms[] = {{3, u"\u4E2D\u6587"}, {2, u"\u4E2D"}, {1, u""}};
  for (const RoomCase& r : kRooms) {
    SCOPED_TRACE(r.room);
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'X');
    MultiByteToWideChar("\xD6\xD0\xCE\xC4", out, r.room);
    EXPECT_EQ(std::u16string(out), std::u16string(r.expected));
    for (size_t i = r.room; i < std::size(out); ++i) EXPECT_EQ(out[i], u'X') << "unit " << i;
  }
}

TEST(CodepageTest, WideLengthCountsUnits) {
  EXPECT_EQ(wideLength(u""), 0u);
  // U+1F600 takes a surrogate pair, so the length is 1 + 2.
  EXPECT_EQ(wideLength(u"a\U0001F600"), 3u);
  EXPECT_EQ(wideLength(nullptr), 0u);
}

}  // namespace
}  // namespace zebnet::platform
