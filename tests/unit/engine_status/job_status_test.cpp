// The job's status: code and text written together, the bounded form for
// texts with the target path, and the wide copy.
#include "engine/job_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/messages.h"
#include "platform/codepage.h"
#include "support/diag_fixture.h"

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

TEST(JobStatus, AFailureWritesCodeAndTextTogether) {
  engine::JobStatus status;
  status.fail(-7, Msg::kStatusCode, 2u, 1, 404u);
  EXPECT_EQ(status.code(), -7);
  EXPECT_TRUE(status.failed());
  EXPECT_EQ(hex(status.messageCopy()), hex(gbk("第2连接的第1个url返回码为404(错误码: -7)")));
  status.succeed();
  EXPECT_EQ(status.code(), 0);
  EXPECT_FALSE(status.failed());
  EXPECT_EQ(hex(status.messageCopy()), hex(gbk("操作成功完成(错误码: 0)")));
}

class BoundedMessageTest : public ::testing::Test {
 protected:
  // Fills the whole buffer, terminator's place included, so that whatever
  // a later text does not write shows.
  void SetUp() override { scribble(); }
  void scribble() {
    status_.withMessage([](char* text, size_t capacity) { std::memset(text, 'x', capacity + 1); });
  }
  [[nodiscard]] std::string text() const { return status_.messageCopy(); }
  [[nodiscard]] char terminatorPlace() {
    char c = 0;
    status_.withMessage([&](char* t, size_t capacity) { c = t[capacity]; });
    return c;
  }

  engine::JobStatus status_;
};

TEST_F(BoundedMessageTest, LongestPathStaysWholeAndTerminated) {
  const std::string path = chinesePath(kFilePathMax);
  for (const PathText& t : kPathTexts) {
    SCOPED_TRACE(t.before);
    scribble();
    status_.fail(28, t.msg, path.c_str());
    const std::string expected = fullText(t, path, 28);
    EXPECT_EQ(hex(text()), hex(expected));
    EXPECT_EQ(status_.code(), 28);
    EXPECT_LT(text().size(), 300u);
    EXPECT_EQ(terminatorPlace(), '\0');
  }
}

TEST_F(BoundedMessageTest, TextPastTheBufferIsCutAtItsLastByte) {
  const std::string path(700, 'q');
  for (const PathText& t : kPathTexts) {
    SCOPED_TRACE(t.before);
    scribble();
    status_.fail(-3, t.msg, path.c_str());
    const std::string expected = fullText(t, path, -3).substr(0, kMessageMax);
    EXPECT_EQ(text(), expected);
    EXPECT_EQ(text().size(), kMessageMax);
    EXPECT_EQ(terminatorPlace(), '\0');
  }
}

TEST_F(BoundedMessageTest, TextOfExactlyTheBufferFits) {
  const PathText& t = kPathTexts[2];
  const size_t fixed = fullText(t, "", 5).size();
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra);
    scribble();
    const std::string path(kMessageMax - fixed + extra, 'r');
    status_.fail(5, t.msg, path.c_str());
    const std::string whole = fullText(t, path, 5);
    EXPECT_EQ(text(), whole.substr(0, kMessageMax));
    EXPECT_EQ(terminatorPlace(), '\0');
  }
}

struct WideCase {
  const char* name;
  void (*set)(engine::JobStatus&);
  const char16_t* wide;
};

constexpr WideCase kWide[] = {
    {"user stopped", [](engine::JobStatus& s) { s.fail(-5, Msg::kUserStopped); },
     u"下载被用户终止(错误码: -5)"},
    {"url too long", [](engine::JobStatus& s) { s.fail(-2, Msg::kUrlTooLong, 2); },
     u"第2个url包含太多字符, 系统无法处理(错误码: -2)"},
    {"chinese path",
     [](engine::JobStatus& s) {
       s.fail(13, Msg::kCreateFileFailed, gbk("/tmp/下载/文件.bin").c_str());
     },
     u"创建下载文件</tmp/下载/文件.bin>失败(错误码: 13)"},
};

TEST_F(BoundedMessageTest, WideCopyRoundTrips) {
  for (const WideCase& c : kWide) {
    SCOPED_TRACE(c.name);
    c.set(status_);
    const char16_t* wide = status_.wideMessage();
    EXPECT_EQ(std::u16string(wide), std::u16string(c.wide));

    char back[kMessageMax + 1];
    EXPECT_TRUE(platform::WideCharToMultiByte(wide, back, sizeof back));
    EXPECT_EQ(hex(back), hex(text()));
  }
}

TEST_F(BoundedMessageTest, WideCopyOfAFullBufferStaysInItsRoom) {
  // 512 single-byte characters and the terminator need one unit more than
  // the wide buffer has: the copy keeps a terminated beginning.
  status_.withMessage([](char* t, size_t capacity) {
    std::memset(t, 'w', capacity);
    t[capacity] = '\0';
  });
  const char16_t* wide = status_.wideMessage();
  size_t n = 0;
  while (n < kMessageMax && wide[n] != u'\0') ++n;
  ASSERT_LT(n, kMessageMax);
  EXPECT_GT(n, 500u);
  EXPECT_EQ(std::u16string(wide, n), std::u16string(n, u'w'));
}

}  // namespace
}  // namespace zebnet::testing
