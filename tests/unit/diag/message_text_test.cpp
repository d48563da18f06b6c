// Every message text against its GBK bytes, and the plain way of setting one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/messages.h"
#include "support/diag_fixture.h"

namespace zebnet::testing {
namespace {

using diag::Msg;

// One row of the text table: a message code and its pattern in UTF-8. The placeholders stay
// unformatted here, because the comparison is with the stored pattern, not with a finished
// message.
struct TextCase {
  Msg msg;
  const char* utf8;
};

// In enumeration order; the expected bytes are this UTF-8 converted by iconv.
constexpr TextCase kTexts[] = {
    {Msg::kSuccess, "操作成功完成(错误码: 0)"},
    {Msg::kThreadFailed, "创建下载线程失败(错误码: %d)"},
    {Msg::kBadScheme, "第%d个url中包含了不支持的协议类型(错误码: %d)"},
    {Msg::kUrlTooLong, "第%d个url包含太多字符, 系统无法处理(错误码: %d)"},
    {Msg::kNoLegalServer, "url组中, 没有一个合法的服务器(错误码: %d)"},
    {Msg::kNoValidServer, "找不到有效的服务器(错误码: %d)"},
    {Msg::kUserStopped, "下载被用户终止(错误码: %d)"},
    {Msg::kStatusCode, "第%u连接的第%d个url返回码为%u(错误码: %d)"},
    {Msg::kWrongLength, "第%u连接的第%d个url返回长度信息不正确(错误码: %d)"},
    {Msg::kNoLength, "第%u连接的第%d个url没有返回长度信息(错误码: %d)"},
    {Msg::kNoRandomAccess, "第%u连接的第%d个url不支持随机访问(错误码: %d)"},
    {Msg::kInvalidReadState, "出现了无效的读状态(错误码: %d)"},
    {Msg::kTooSlow, "因下载速率太慢而被自动取消(错误码: %d)"},
    {Msg::kTooMuchData, "第%u个url返回了比预期要长的数据(错误码: %d)"},
    {Msg::kMd5ReadError, "校验文件MD5发生读错误(错误码: %d)"},
    {Msg::kReceiveTimeout, "接收数据时超时(错误码: %d)"},
    {Msg::kMd5Mismatch, "文件的MD5校验不正确(错误码: %d)"},
    {Msg::kInvalidParam, "无效的调用参数(错误码: %d)"},
    {Msg::kBadHeaderFormat, "附加HTTP头格式不正确(错误码: %d)"},
    {Msg::kErrorNotSet, "没有正确设置错误信息(错误码: %d)"},
    {Msg::kShortData, "接收数据长度不足(错误码: %d)"},
    {Msg::kOutOfMemory, "申请内存失败(错误码: %d)"},
    {Msg::kCrackUrlFailed, "调用InternetCrackUrl()解析第%d个URL失败(错误码: %d)"},
    {Msg::kStopEventFailed, "创建退出事件对象失败(错误码: %d)"},
    {Msg::kConnEventFailed, "创建第%d下载事件对象失败(错误码: %d)"},
    {Msg::kClosedEventFailed, "创建关闭等待事件失败(错误码: %d)"},
    {Msg::kCreateFileFailed, "创建下载文件<%s>失败(错误码: %d)"},
    {Msg::kMutexFailed, "创建互斥量失败(错误码: %d)"},
    {Msg::kAttemptConnectFailed, "调用InternetAttemptConnect()连接网络失败(错误码: %d)"},
    {Msg::kOpenSessionFailed, "调用InternetOpen()建立连接环境失败(错误码: %d)"},
    {Msg::kCallbackFailed, "设置WinINet回调函数失败(错误码: %d)"},
    {Msg::kWaitFailed, "等待下载事件时出现错误(错误码: %d)"},
    {Msg::kDownloadFailed, "第%u连接的第%d个url下载数据失败(错误码: %d)"},
    {Msg::kStatusQueryFailed, "第%u连接获取第%d个url返回码失败(错误码: %d)"},
    {Msg::kReadFailed, "第%u连接读取第%d个url下载数据失败(错误码: %d)"},
    {Msg::kSeekFailed, "移动文件<%s>指针失败(错误码: %d)"},
    {Msg::kWriteFailed, "写文件<%s>失败(错误码: %d)"},
    {Msg::kPasswordCancelled, "用户取消了密码输入(错误码: %d)"},
    {Msg::kInvalidWindow, "窗口句柄无效(错误码: %d)"},
    {Msg::kReadFileFailed, "读文件<%s>失败(错误码: %d)"},
    {Msg::kSeekEndFailed, "设置文件<%s>指针到结尾处失败(错误码: %d)"},
    {Msg::kTruncateFailed, "将文件<%s>截断为0失败(错误码: %d)"},
};
// Taken from the array itself, so a new row moves it along. It also serves below as the first
// enumeration value that has no row.
constexpr int kTextCount = static_cast<int>(std::size(kTexts));

TEST(MessageText, EveryTextIsItsGbkBytes) {
  for (int i = 0; i < kTextCount; ++i) {
    const TextCase& c = kTexts[i];
    SCOPED_TRACE(c.utf8);
    // The position in the table has to equal the enumeration value, since the coverage test takes
    // the row count for the first value past the end. A fatal check, because after one misplaced
    // row the later positions are off as well.
    ASSERT_EQ(static_cast<int>(c.msg), i) << "table out of enumeration order";
    const std::string expected = gbk(c.utf8);
    // gbk() returns an empty string when iconv fails, and without this stop an empty library text
    // would then compare equal.
    ASSERT_FALSE(expected.empty());
    const std::string actual = diag::messageText(c.msg);
    EXPECT_EQ(hex(actual), hex(expected));
    // The hex form leaves a backslash as it is, so different bytes could in principle print alike.
    // The raw comparison settles it.
    EXPECT_EQ(actual, expected);
  }
}

TEST(MessageText, TableCoversTheWholeEnumeration) {
  // The first value past the table has no text: a code appended to the
  // enumeration without a row here makes this fail.
  EXPECT_STREQ(diag::messageText(static_cast<Msg>(kTextCount)), "");
  // A value below the range must give the empty string too, not an access in front of the table.
  EXPECT_STREQ(diag::messageText(static_cast<Msg>(-1)), "");
}

TEST(MessageText, EveryTextIsValidGbkAndEndsWithItsCode) {
  const std::string codeTail = gbk("(错误码: %d)");
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.utf8);
    const std::string text = diag::messageText(c.msg);
    // Success has a literal 0 in its text instead of a placeholder, so it needs its own ending.
    if (c.msg == Msg::kSuccess) {
      EXPECT_TRUE(text.ends_with(gbk("(错误码: 0)")));
    } else {
      EXPECT_TRUE(text.ends_with(codeTail));
    }
    // Double-byte characters are whole: a lead byte is always followed by a
    // trail byte.
    for (size_t k = 0; k < text.size(); ++k) {
      // Plain char may be signed, and a lead byte such as 0xB2 would then be negative and pass as
      // ASCII below.
      const auto b = static_cast<unsigned char>(text[k]);
      if (b < 0x80) continue;
      // Fatal, because after a wrong lead byte the pairing of all following bytes is lost.
      ASSERT_TRUE(b >= 0x81 && b <= 0xFE) << "byte " << k;
      // A lead byte in the last place would have no trail byte to look at.
      ASSERT_LT(k + 1, text.size());
      const auto trail = static_cast<unsigned char>(text[k + 1]);
      // A trail byte may lie in the ASCII range from 0x40 up, so it can't be recognised on its
      // own, only by its place after a lead byte.
      EXPECT_TRUE(trail >= 0x40 && trail <= 0xFE && trail != 0x7F) << "byte " << k + 1;
      // Together with the loop's own step this passes over both bytes of the pair.
      ++k;
    }
  }
}

struct FormatCase {
  const char* name;
  void (*set)(TestRun&);
  const char* utf8;
};

constexpr FormatCase kFormats[] = {
    {"success", [](TestRun& o) { o.status.succeed(); }, "操作成功完成(错误码: 0)"},
    {"invalid parameter", [](TestRun& o) { o.status.fail(-17, Msg::kInvalidParam); },
     "无效的调用参数(错误码: -17)"},
    {"url too long", [](TestRun& o) { o.status.fail(-2, Msg::kUrlTooLong, 3); },
     "第3个url包含太多字符, 系统无法处理(错误码: -2)"},
    {"status code", [](TestRun& o) { o.status.fail(-7, Msg::kStatusCode, 2u, 1, 404u); },
     "第2连接的第1个url返回码为404(错误码: -7)"},
    {"too much data", [](TestRun& o) { o.status.fail(-12, Msg::kTooMuchData, 10u); },
     "第10个url返回了比预期要长的数据(错误码: -12)"},
    {"crack url", [](TestRun& o) { o.status.fail(12005, Msg::kCrackUrlFailed, 4); },
     "调用InternetCrackUrl()解析第4个URL失败(错误码: 12005)"},
    {"longest numbers",
     [](TestRun& o) {
       o.status.fail(-2147483647 - 1, Msg::kStatusCode, 4294967295u, -2147483647 - 1, 4294967295u);
     },
     "第4294967295连接的第-2147483648个url返回码为4294967295(错误码: -2147483648)"},
};

class SetMessageTest : public DiagTest {};

// All rows run on the same object, so each text also has to replace the one before it.
TEST_F(SetMessageTest, FormatsTheNumbersIntoTheText) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    c.set(obj_);
    EXPECT_EQ(hex(messageOf(obj_)), hex(gbk(c.utf8)));
  }
}

TEST_F(SetMessageTest, ReplacesTheWholeOldText) {
  const std::string longPath(400, 'p');
  obj_.status.fail(28, Msg::kWriteFailed, longPath.c_str());
  // Makes sure that the old text really is the longer one; otherwise the replacement below would
  // prove nothing about leftover bytes.
  ASSERT_GT(std::strlen(obj_.status.message()), 400u);
  obj_.status.fail(-5, Msg::kUserStopped);
  EXPECT_EQ(messageOf(obj_), gbk("下载被用户终止(错误码: -5)"));
}

}  // namespace
}  // namespace zebnet::testing
