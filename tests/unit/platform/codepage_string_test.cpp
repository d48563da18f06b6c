// Whole-string conversions (paths, the CLI) and bounded GBK copies.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

// Checks the conversions between GBK, UTF-8 and UTF-16 and the length-limited GBK copy against
// fixed byte strings. Malformed input to the GBK/UTF-8 pair must return false, set EILSEQ and
// empty the output; the UTF-16 conversions instead put U+FFFD in place of what they cannot decode.
// The copy tests cut a long run of two-byte characters at chosen limits and pass the result back
// through gbkToUtf8, where a halved character would fail.
struct PairCase {
  const char* name;
  const char* gbk;
  const char* utf8;
};

constexpr PairCase kPairs[] = {
    {"empty", "", ""},
    {"ASCII path", "/tmp/a b/c.bin", "/tmp/a b/c.bin"},
    {"Chinese", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"download name", "\xCF\xC2\xD4\xD8.bin", "\xE4\xB8\x8B\xE8\xBD\xBD.bin"},
    {"euro sign", "\x80", "\xE2\x82\xAC"},
};

TEST(CodepageStringTest, GbkAndUtf8BothWays) {
  for (const PairCase& c : kPairs) {
    SCOPED_TRACE(c.name);
    // The old content must be replaced, not appended to; for the empty pair this also catches a
    // return that leaves out untouched.
    std::string out = "stale";
    ASSERT_TRUE(gbkToUtf8(c.gbk, out));
    EXPECT_EQ(out, c.utf8);
    out = "stale";
    ASSERT_TRUE(utf8ToGbk(c.utf8, out));
    EXPECT_EQ(out, c.gbk);
  }
}

struct BadCase {
  const char* name;
  const char* text;
};

constexpr BadCase kBadGbk[] = {
    {"0xFF", "a\xFF"},
    {"lead byte cut at the end", "ok\xD6"},
    {"bad trail", "\x81\x7F"},
};

// The first entry is valid UTF-8 and fails for lack of a GBK code. ED A0 80 would decode to
// U+D800, C0 80 is U+0000 spread over two bytes, and E4 B8 is 中 without its third byte.
constexpr BadCase kBadUtf8[] = {
    {"no GBK form (U+1F600)", "\xF0\x9F\x98\x80"},
    {"encoded surrogate", "\xED\xA0\x80"},
    {"overlong", "\xC0\x80"},
    {"cut short", "\xE4\xB8"},
};

TEST(CodepageStringTest, InvalidInputFailsWithEilseq) {
  for (const BadCase& c : kBadGbk) {
    SCOPED_TRACE(c.name);
    std::string out = "stale";
    // Cleared first, so an EILSEQ left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(gbkToUtf8(c.text, out));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EILSEQ));
    EXPECT_TRUE(out.empty());
  }
  for (const BadCase& c : kBadUtf8) {
    SCOPED_TRACE(c.name);
    std::string out = "stale";
    SetLastError(0);
    EXPECT_FALSE(utf8ToGbk(c.text, out));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EILSEQ));
    EXPECT_TRUE(out.empty());
  }
}

TEST(CodepageStringTest, LongTextGrowsTheBuffer) {
  std::string gbk;
  std::string utf8;
  for (int i = 0; i < 5000; ++i) {
    // The literal is split because a hex escape takes all the hex digits that follow it: an a
    // right after \xD0 would become part of it. A round adds 3 bytes here and 4 to the UTF-8 text,
    // 15000 against 20000 in the end.
    gbk +=
        "\xD6\xD0"
        "a";
    utf8 +=
        "\xE4\xB8\xAD"
        "a";
  }
  std::string out;
  ASSERT_TRUE(gbkToUtf8(gbk.c_str(), out));
  EXPECT_EQ(out, utf8);
  ASSERT_TRUE(utf8ToGbk(utf8, out));
  EXPECT_EQ(out, gbk);
}

TEST(CodepageStringTest, Utf8AndUtf16) {
  EXPECT_EQ(utf8ToUtf16("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), u"a\u00E9\u4E2D\U0001F600");
  EXPECT_EQ(utf16ToUtf8(u"a\u00E9\u4E2D\U0001F600"), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8ToUtf16(""), u"");
  EXPECT_EQ(utf8ToUtf16("x\xFFy"), u"x\uFFFDy") << "a bad byte becomes U+FFFD";
  // D800 is a high surrogate and b is no low one to pair it with, so it alone becomes EF BF BD and
  // both neighbours stay.
  const std::u16string unpaired{u'a', static_cast<char16_t>(0xD800), u'b'};
  EXPECT_EQ(utf16ToUtf8(unpaired),
            "a\xEF\xBF\xBD"
            "b");
}

// 150 times 中 (D6 D0): every even offset is a lead byte, and so is every
// odd one by value (D0 is in the lead range too), so only a walk from the
// start can tell where a character begins.
std::string chineseTag(const std::string& prefix) {
  std::string tag = prefix;
  for (int i = 0; i < 150; ++i) tag += "\xD6\xD0";
  return tag;
}

struct BoundedCase {
  const char* name;
  const char* prefix;
  size_t maxBytes;
  size_t expected;
};

constexpr BoundedCase kBoundedCases[] = {
    // 255th byte (offset 254) starts a character: the cut drops it.
    {"cut would end in a lead byte", "", 255, 254},
    // With one ASCII byte first, offset 254 ends a character: it stays.
    {"cut after a whole character", "a", 255, 255},
    {"even room", "", 254, 254},
    {"everything fits", "", 300, 300},
    {"more room than text", "ab", 1000, 302},
    {"no room", "", 0, 0},
    {"room for half a character", "", 1, 0},
};

TEST(CopyGbkBoundedTest, CutNeverEndsInALeadByte) {
  for (const BoundedCase& c : kBoundedCases) {
    SCOPED_TRACE(c.name);
    const std::string tag = chineseTag(c.prefix);
    // maxBytes does not count the terminator, hence the extra byte; the eight after it are guard
    // bytes that must stay X.
    std::string dst(c.maxBytes + 1 + 8, 'X');
    const size_t copied = copyGbkBounded(dst.data(), tag.c_str(), c.maxBytes);
    EXPECT_EQ(copied, c.expected);
    EXPECT_EQ(std::strlen(dst.c_str()), c.expected);
    EXPECT_EQ(std::memcmp(dst.data(), tag.data(), copied), 0);
    for (size_t i = c.maxBytes + 1; i < dst.size(); ++i) EXPECT_EQ(dst[i], 'X') << "byte " << i;
    // The copy is valid GBK: it converts without error.
    std::string utf8;
    EXPECT_TRUE(gbkToUtf8(dst.c_str(), utf8));
  }
}

TEST(CopyGbkBoundedTest, ShortAndMixedText) {
  char dst[8];
  EXPECT_EQ(copyGbkBounded(dst,
                           "ab\xD6\xD0"
                           "cd",
                           5),
            5u);
  EXPECT_STREQ(dst,
               "ab\xD6\xD0"
               "c");
  // Three bytes would end on D6, the first half of 中, so the copy stops after 2.
  EXPECT_EQ(copyGbkBounded(dst,
                           "ab\xD6\xD0"
                           "cd",
                           3),
            2u);
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(copyGbkBounded(dst, "", 5), 0u);
  EXPECT_STREQ(dst, "");
}

}  // namespace
}  // namespace zebnet::platform
