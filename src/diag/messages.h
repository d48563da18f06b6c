// The message texts of the library: Chinese, in GBK (code page 936), each
// ending in "(错误码: %d)" with the job's error code.  Texts come from a switch
// over Msg, so a new code without its text fails the build.
#pragma once

#include <cstdint>

namespace zebnet::diag {

enum class Msg {
  kSuccess,               // 操作成功完成(错误码: 0)                       (no argument)
  kThreadFailed,          // 创建下载线程失败(错误码: %d)
  kBadScheme,             // 第%d个url中包含了不支持的协议类型(错误码: %d)
  kUrlTooLong,            // 第%d个url包含太多字符, 系统无法处理(错误码: %d)
  kNoLegalServer,         // url组中, 没有一个合法的服务器(错误码: %d)
  kNoValidServer,         // 找不到有效的服务器(错误码: %d)
  kUserStopped,           // 下载被用户终止(错误码: %d)
  kStatusCode,            // 第%u连接的第%d个url返回码为%u(错误码: %d)
  kWrongLength,           // 第%u连接的第%d个url返回长度信息不正确(错误码: %d)
  kNoLength,              // 第%u连接的第%d个url没有返回长度信息(错误码: %d)
  kNoRandomAccess,        // 第%u连接的第%d个url不支持随机访问(错误码: %d)
  kInvalidReadState,      // 出现了无效的读状态(错误码: %d)
  kTooSlow,               // 因下载速率太慢而被自动取消(错误码: %d)
  kTooMuchData,           // 第%u个url返回了比预期要长的数据(错误码: %d)
  kMd5ReadError,          // 校验文件MD5发生读错误(错误码: %d)
  kReceiveTimeout,        // 接收数据时超时(错误码: %d)
  kMd5Mismatch,           // 文件的MD5校验不正确(错误码: %d)
  kInvalidParam,          // 无效的调用参数(错误码: %d)
  kBadHeaderFormat,       // 附加HTTP头格式不正确(错误码: %d)
  kErrorNotSet,           // 没有正确设置错误信息(错误码: %d)
  kShortData,             // 接收数据长度不足(错误码: %d)
  kOutOfMemory,           // 申请内存失败(错误码: %d)
  kCrackUrlFailed,        // 调用InternetCrackUrl()解析第%d个URL失败(错误码: %d)
  kStopEventFailed,       // 创建退出事件对象失败(错误码: %d)
  kConnEventFailed,       // 创建第%d下载事件对象失败(错误码: %d)
  kClosedEventFailed,     // 创建关闭等待事件失败(错误码: %d)
  kCreateFileFailed,      // 创建下载文件<%s>失败(错误码: %d)            (bounded)
  kMutexFailed,           // 创建互斥量失败(错误码: %d)
  kAttemptConnectFailed,  // 调用InternetAttemptConnect()连接网络失败(错误码: %d)
  kOpenSessionFailed,     // 调用InternetOpen()建立连接环境失败(错误码: %d)
  kCallbackFailed,        // 设置WinINet回调函数失败(错误码: %d)
  kWaitFailed,            // 等待下载事件时出现错误(错误码: %d)
  kDownloadFailed,        // 第%u连接的第%d个url下载数据失败(错误码: %d)
  kStatusQueryFailed,     // 第%u连接获取第%d个url返回码失败(错误码: %d)
  kReadFailed,            // 第%u连接读取第%d个url下载数据失败(错误码: %d)
  kSeekFailed,            // 移动文件<%s>指针失败(错误码: %d)            (bounded)
  kWriteFailed,           // 写文件<%s>失败(错误码: %d)                  (bounded)
  kPasswordCancelled,     // 用户取消了密码输入(错误码: %d)
  kInvalidWindow,         // 窗口句柄无效(错误码: %d)
  kReadFileFailed,        // 读文件<%s>失败(错误码: %d)                  (bounded)
  kSeekEndFailed,         // 设置文件<%s>指针到结尾处失败(错误码: %d)    (bounded)
  kTruncateFailed,        // 将文件<%s>截断为0失败(错误码: %d)           (bounded)
};

// The printf-style GBK format of a message.
[[nodiscard]] const char* messageText(Msg msg) noexcept;

}  // namespace zebnet::diag
