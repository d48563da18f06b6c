// The bounded form for texts with the target path, and the wide copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/messages.h"
#include "diag_fixture.h"
#include "platform/codepage.h"

namespace zebnet::testing {
namespace {

using diag::Msg;

struct PathText {
  Msg msg;
  const char* before;  // UTF-8, up to the path
  const char* after;   // UTF-8, from the path on, %d for the code
};

constexpr PathText kPathTexts[] = {
    {Msg::kCreateFileFailed, "创建下载文件<", ">失败(错误码: %d)"},
    {Msg::kSeekFailed, "移动文件<", ">指针失败(错误码: %d)"},
    {Msg::kWriteFailed, "写文件<", ">失败(错误码: %d)"},
    {Msg::kReadFileFailed, "读文件<", ">失败(错误码: %d)"},
    {Msg::kSeekEndFailed, "设置文件<", ">指针到结尾处失败(错误码: %d)"},
    {Msg::kTruncateFailed, "将文件<", ">截断为0失败(错误码: %d)"},
};

// The text as it reads in full, built from the UTF-8 pieces.
std::string fullText(const PathText& t, const std::string& gbkPath, int code) {
  std::string after = t.after;
  after.replace(after.find("%d"), 2, std::to_string(code));
  return gbk(t.before) + gbkPath + gbk(after);
}

// A GBK path of exactly n bytes with Chinese folder and file names.
std::string chinesePath(size_t n) {
  std::string path = gbk("/home/用户/下载/");
  const std::string name = gbk("文件.bin");
  while (path.size() + name.size() < n) path += 'a';
  path += name;
  EXPECT_EQ(path.size(), n);
  return path;
}

class BoundedMessageTest : public DiagTest {
 protected:
  void SetUp() override { std::memset(obj_.message, 'x', sizeof obj_.message); }
};

TEST_F(BoundedMessageTest, LongestPathStaysWholeAndTerminated) {
  const std::string path = chinesePath(kFilePathMax);
  for (const PathText& t : kPathTexts) {
    SCOPED_TRACE(t.before);
    std::memset(obj_.message, 'x', sizeof obj_.message);
    obj_.setMessageBounded(t.msg, path.c_str(), 28);
    const std::string expected = fullText(t, path, 28);
    EXPECT_EQ(hex(messageOf(obj_)), hex(expected));
    EXPECT_LT(std::strlen(obj_.message), 300u);
    EXPECT_EQ(obj_.message[kMessageMax], '\0');
  }
}

TEST_F(BoundedMessageTest, TextPastTheBufferIsCutAtItsLastByte) {
  const std::string path(700, 'q');
  for (const PathText& t : kPathTexts) {
    SCOPED_TRACE(t.before);
    std::memset(obj_.message, 'x', sizeof obj_.message);
    obj_.setMessageBounded(t.msg, path.c_str(), -3);
    const std::string expected = fullText(t, path, -3).substr(0, kMessageMax);
    EXPECT_EQ(messageOf(obj_), expected);
    EXPECT_EQ(std::strlen(obj_.message), kMessageMax);
    EXPECT_EQ(obj_.message[kMessageMax], '\0');
  }
}

TEST_F(BoundedMessageTest, TextOfExactlyTheBufferFits) {
  const PathText& t = kPathTexts[2];
  const size_t fixed = fullText(t, "", 5).size();
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra);
    std::memset(obj_.message, 'x', sizeof obj_.message);
    const std::string path(kMessageMax - fixed + extra, 'r');
    obj_.setMessageBounded(t.msg, path.c_str(), 5);
    const std::string whole = fullText(t, path, 5);
    EXPECT_EQ(messageOf(obj_), whole.substr(0, kMessageMax));
    EXPECT_EQ(obj_.message[kMessageMax], '\0');
  }
}

struct WideCase {
  const char* name;
  void (*set)(DownloadObject&);
  const char16_t* wide;
};

constexpr WideCase kWide[] = {
    {"user stopped", [](DownloadObject& o) { o.setMessage(Msg::kUserStopped, -5); },
     u"下载被用户终止(错误码: -5)"},
    {"url too long", [](DownloadObject& o) { o.setMessage(Msg::kUrlTooLong, 2, -2); },
     u"第2个url包含太多字符, 系统无法处理(错误码: -2)"},
    {"chinese path",
     [](DownloadObject& o) {
       o.setMessageBounded(Msg::kCreateFileFailed, gbk("/tmp/下载/文件.bin").c_str(), 13);
     },
     u"创建下载文件</tmp/下载/文件.bin>失败(错误码: 13)"},
};

TEST_F(BoundedMessageTest, WideCopyRoundTrips) {
  for (const WideCase& c : kWide) {
    SCOPED_TRACE(c.name);
    c.set(obj_);
    std::memset(obj_.messageW, 0x55, sizeof obj_.messageW);
    obj_.messageToWide();
    EXPECT_EQ(std::u16string(obj_.messageW), std::u16string(c.wide));

    char back[kMessageMax + 1];
    EXPECT_TRUE(platform::WideCharToMultiByte(obj_.messageW, back, sizeof back));
    EXPECT_EQ(hex(back), hex(messageOf(obj_)));
  }
}

TEST_F(BoundedMessageTest, WideCopyOfAFullBufferStaysInItsRoom) {
  // 512 single-byte characters and the terminator need one unit more than
  // the wide buffer has: the copy keeps a terminated beginning.
  std::memset(obj_.message, 'w', kMessageMax);
  obj_.message[kMessageMax] = '\0';
  std::memset(obj_.messageW, 0x55, sizeof obj_.messageW);
  obj_.messageToWide();
  size_t n = 0;
  while (n < kMessageMax && obj_.messageW[n] != u'\0') ++n;
  ASSERT_LT(n, kMessageMax);
  EXPECT_GT(n, 500u);
  EXPECT_EQ(std::u16string(obj_.messageW, n), std::u16string(n, u'w'));
}

}  // namespace
}  // namespace zebnet::testing
