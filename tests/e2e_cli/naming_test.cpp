// URL checks, default output names and text conversions.
#include <gtest/gtest.h>

#include "text.h"
#include "url.h"

namespace zebnet::zebget {
namespace {

struct NameCase {
  std::string_view url;
  std::string_view name;
};

// The query is cut off before the last segment is looked for, so the "/z" in "y=/z" does not
// become the name. The dot names are judged after decoding, which is why "%2E%2E" ends as
// index.html too. A decoded slash or newline turns into "_", so a name cannot point into another
// folder, and "%ff", which is not valid UTF-8, stays encoded.
TEST(DefaultOutputName, IsTheDecodedLastSegmentInTheCurrentFolder) {
  const NameCase kCases[] = {
      {"http://h/dir/file.tar.gz", "file.tar.gz"},
      {"http://h/dir/file.bin?x=1&y=/z", "file.bin"},
      {"http://h/a%20b.txt", "a b.txt"},
      {"http://h/%E4%B8%AD%E6%96%87.bin", "中文.bin"},
      {"http://h/dir%2F..%2Fescape", "dir_.._escape"},
      {"http://h/..", "index.html"},
      {"http://h/.", "index.html"},
      {"http://h/dir/", "index.html"},
      {"http://h", "index.html"},
      {"http://h:81?q", "index.html"},
      {"http://h/%2E%2E", "index.html"},
      {"http://h/bad%ffname", "bad%ffname"},
      {"http://h/%F0%9F%98%80.bin", "😀.bin"},  // outside GBK, created exactly
      {"http://h/%D9%85%D9%84%D9%81", "ملف"},
      {"http://h/a%0Ab", "a_b"},
      {"HTTPS://h/x/y.iso", "y.iso"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.url));
    EXPECT_EQ(defaultOutputName(c.url), c.name);
  }
}

TEST(PrepareUrl, EncodesNonAsciiAndDropsTheFragment) {
  // The letter is three bytes in UTF-8, hence three escapes.
  EXPECT_EQ(prepareUrl("http://h/中.bin#part").url, "http://h/%E4%B8%AD.bin");
  EXPECT_EQ(prepareUrl("https://user:pw@h:8443/f?a=b").url, "https://user:pw@h:8443/f?a=b");
  EXPECT_EQ(prepareUrl("http://[::1]:80/f").url, "http://[::1]:80/f");
  // The path "/" + 2046 bytes fills the library's buffer (see url_limits_test).
  EXPECT_FALSE(prepareUrl("http://h/" + std::string(2047, 'a')).error.empty());
  EXPECT_TRUE(prepareUrl("http://h/" + std::string(2046, 'a')).error.empty());
  // A control character and a byte that is not UTF-8 are refused, not encoded.
  EXPECT_FALSE(prepareUrl("http://h/\x01").error.empty());
  EXPECT_FALSE(prepareUrl("http://h/\xff").error.empty());
}

TEST(Text, Utf8ToUtf16HandlesEveryLength) {
  // One character each of one, two, three and four bytes. The last needs a surrogate pair, so ten
  // bytes become five UTF-16 units.
  EXPECT_EQ(utf8ToUtf16("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
            std::u16string(u"a\u00e9\u4e2d\U0001F600"));
  EXPECT_FALSE(utf8ToUtf16("\xC0\x80").has_value());      // overlong
  EXPECT_FALSE(utf8ToUtf16("\xED\xA0\x80").has_value());  // surrogate
  EXPECT_FALSE(utf8ToUtf16("\xE4\xB8").has_value());      // cut short
  // A lead byte of F5 would encode a value above U+10FFFF, the end of Unicode.
  EXPECT_FALSE(utf8ToUtf16("\xF5\x80\x80\x80").has_value());
}

TEST(Text, GbkRoundTrip) {
  EXPECT_EQ(utf8ToGbk("中文"), std::string("\xD6\xD0\xCE\xC4"));
  // GBK has no code for this character, so the conversion reports failure and does not put a
  // substitute in its place.
  EXPECT_FALSE(utf8ToGbk("\xF0\x9F\x98\x80").has_value());
  EXPECT_EQ(gbkToUtf8("\xCE\xC4\xBC\xFE"), "文件");
  // A lead byte at the end is shown as a replacement character, not dropped silently.
  EXPECT_EQ(gbkToUtf8("ok\xD6"), "ok\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zebnet::zebget
