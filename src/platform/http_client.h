// The asynchronous HTTP client the engine talks to, with the operations and
// results of the classic asynchronous Internet API the engine was designed
// around: sessions with a status callback, connect handles, GET requests that
// complete asynchronously, header queries, no-wait reads, close with a
// closing notice.  The libcurl implementation lives in curl_client.*; tests
// drive the engine with a scripted fake.
#pragma once

#include <cstdint>

namespace zebnet::platform {

struct InternetHandle;  // opaque to the engine
using HINTERNET = InternetHandle*;

// Status codes delivered to the callback.
inline constexpr uint32_t kStatusHandleClosing = 70;
inline constexpr uint32_t kStatusRequestComplete = 100;

// Information of kStatusRequestComplete: result 1 = success, 0 = failure with
// error set.
struct InternetAsyncResult {
  uintptr_t dwResult;
  uint32_t dwError;
};

// Called on one of the client's own threads (possibly several at once for
// different requests).  context is the value given when the request was
// opened.
using InternetStatusCallback = void (*)(HINTERNET handle, uintptr_t context, uint32_t status,
                                        void* info, uint32_t infoLength);

// Descriptor of a no-wait read.
struct InternetBuffersA {
  uint32_t dwStructSize = sizeof(InternetBuffersA);
  void* lpvBuffer = nullptr;
  uint32_t dwBufferLength = 0;  // in: room; out: bytes delivered
};

// Socket of a request (option 67).
struct InternetDiagnosticSocketInfo {
  uintptr_t Socket;
  uint32_t SourcePort;
  uint32_t DestPort;
  uint32_t Flags;
};

// Options.
inline constexpr uint32_t kOptionConnectTimeout = 2;         // ms, on a session
inline constexpr uint32_t kOptionReceiveTimeout = 6;         // ms, on a session
inline constexpr uint32_t kOptionDiagnosticSocketInfo = 67;  // on a request
inline constexpr uint32_t kOptionMaxConnsPerServer = 73;     // process-wide, null handle

inline constexpr uint32_t kOpenTypePreconfig = 0;  // proxies from http_proxy/https_proxy/no_proxy
inline constexpr uint32_t kFlagAsync = 0x10000000;
inline constexpr uint32_t kServiceHttp = 3;
inline constexpr uint32_t kFlagSecure = 0x00800000;  // connect flag: speak TLS (https URLs)

// Request flags.
inline constexpr uint32_t kFlagReload = 0x80000000;
inline constexpr uint32_t kFlagNoCacheWrite = 0x04000000;
inline constexpr uint32_t kFlagIgnoreRedirectToHttp = 0x00008000;
inline constexpr uint32_t kFlagIgnoreRedirectToHttps = 0x00004000;
inline constexpr uint32_t kFlagPragmaNoCache = 0x00000100;
inline constexpr uint32_t kRequestFlags = 0x8400C100;

inline constexpr uint32_t kAddReqFlagAdd = 0x20000000;
inline constexpr uint32_t kIrfNoWait = 8;

// Header queries.
inline constexpr uint32_t kQueryContentLength = 5;
inline constexpr uint32_t kQueryStatusCode = 19;
inline constexpr uint32_t kQueryAcceptRanges = 42;
inline constexpr uint32_t kQueryContentRange = 53;
inline constexpr uint32_t kQueryFlagNumber = 0x20000000;

// Credentials dialog.
inline constexpr uint32_t kErrorIncorrectPassword = 12014;
inline constexpr uint32_t kDlgFlags = 7;
inline constexpr uint32_t kWmQuit = 18;

// Client error numbers.
inline constexpr uint32_t kErrorTimeout = 12002;
inline constexpr uint32_t kErrorInvalidUrl = 12005;
inline constexpr uint32_t kErrorUnrecognizedScheme = 12006;
inline constexpr uint32_t kErrorNameNotResolved = 12007;
inline constexpr uint32_t kErrorCannotConnect = 12029;
inline constexpr uint32_t kErrorConnectionAborted = 12030;
inline constexpr uint32_t kErrorConnectionReset = 12031;
inline constexpr uint32_t kErrorForceRetry = 12032;
inline constexpr uint32_t kErrorInvalidCa = 12045;
inline constexpr uint32_t kErrorHeaderNotFound = 12150;
inline constexpr uint32_t kErrorInvalidServerResponse = 12152;
inline constexpr uint32_t kErrorRedirectFailed = 12156;
inline constexpr uint32_t kErrorSecureChannel = 12157;

// Every call that fails returns false / null and leaves its error number in
// GetLastError() on the calling thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // The process-wide per-server connection limit (starts at 2); a session
  // takes the value in effect when it is opened as its per-host limit.
  virtual bool QueryMaxConnsPerServer(uint32_t* value) = 0;
  virtual bool SetMaxConnsPerServer(uint32_t value) = 0;

  // 0 when the machine can go online (always on Linux).
  virtual uint32_t InternetAttemptConnect(uint32_t reserved) = 0;

  virtual HINTERNET InternetOpenA(const char* agent, uint32_t accessType, const char* proxy,
                                  const char* bypass, uint32_t flags) = 0;
  // False when the callback cannot be registered.
  virtual bool InternetSetStatusCallback(HINTERNET session, InternetStatusCallback callback) = 0;
  // Options 2 and 6 on a session.
  virtual bool InternetSetOptionA(HINTERNET handle, uint32_t option, uint32_t value) = 0;
  // Option 67 on a request: fills an InternetDiagnosticSocketInfo (the socket
  // of the request's connection).
  virtual bool InternetQueryOptionA(HINTERNET handle, uint32_t option, void* buffer,
                                    uint32_t* length) = 0;

  // No network traffic; remembers where requests go.  flags may carry
  // kFlagSecure for TLS.
  virtual HINTERNET InternetConnectA(HINTERNET session, const char* host, uint16_t port,
                                     const char* user, const char* password, uint32_t service,
                                     uint32_t flags, uintptr_t context) = 0;
  virtual HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* objectName,
                                     const char* version, const char* referrer,
                                     const char* const* acceptTypes, uint32_t flags,
                                     uintptr_t context) = 0;
  // length -1: zero-terminated; the text holds one or more lines ended by CR LF.
  virtual bool HttpAddRequestHeadersA(HINTERNET request, const char* headers, int32_t length,
                                      uint32_t modifiers) = 0;
  // True, or false with kErrorIoPending: one kStatusRequestComplete follows
  // once the final response's headers are in (or the request failed).
  virtual bool HttpSendRequestA(HINTERNET request, const char* headers, uint32_t headersLength,
                                const void* optional, uint32_t optionalLength) = 0;
  // Text queries copy the value with a terminator (122 and the needed length
  // when the buffer is too small); kQueryFlagNumber stores a u32.  An absent
  // header fails with kErrorHeaderNotFound.
  virtual bool HttpQueryInfoA(HINTERNET request, uint32_t infoLevel, void* buffer,
                              uint32_t* bufferLength, uint32_t* index) = 0;
  // With kIrfNoWait: true with up to dwBufferLength bytes (0 = end of body);
  // false with kErrorIoPending when nothing is buffered yet, and then one
  // kStatusRequestComplete follows when data, the end or an error arrives;
  // false with the transfer's error once it failed and the buffer is empty.
  virtual bool InternetReadFileExA(HINTERNET request, InternetBuffersA* buffers, uint32_t flags,
                                   uintptr_t context) = 0;
  // Closing a request reports kStatusHandleClosing before the call returns
  // control; no callback for that request follows.
  virtual bool InternetCloseHandle(HINTERNET handle) = 0;

  // The credentials dialog.  There is no user interface here: it answers
  // kErrorCancelled at once (and a quit message posted to the thread ends it).
  virtual uint32_t InternetErrorDlg(void* ownerWindow, HINTERNET request, uint32_t error,
                                    uint32_t flags, void** data) = 0;
  virtual bool PostThreadMessageA(uint32_t threadId, uint32_t message) = 0;
};

}  // namespace zebnet::platform
