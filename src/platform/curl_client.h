// The HTTP client on libcurl's multi interface.  Sessions, connects and
// requests are registered handles (curl_handles.h); each session runs its
// transfers on I/O threads of its own (curl_io_thread.h), which call the
// status callback; the engine's thread starts, reads, queries and closes
// requests without ever touching libcurl itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/curl_handles.h"
#include "platform/http_client.h"

namespace zebnet::platform::curl {

class Request;
class Session;

class CurlClient final : public HttpClient {
 public:
  CurlClient();
  // Closes every handle still open (reporting the closing of each request)
  // and ends the sessions' threads.
  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  bool QueryMaxConnsPerServer(uint32_t* value) override;
  bool SetMaxConnsPerServer(uint32_t value) override;
  uint32_t InternetAttemptConnect(uint32_t reserved) override;

  HINTERNET InternetOpenA(const char* agent, uint32_t accessType, const char* proxy,
                          const char* bypass, uint32_t flags) override;
  bool InternetSetStatusCallback(HINTERNET session, InternetStatusCallback callback) override;
  bool InternetSetOptionA(HINTERNET handle, uint32_t option, uint32_t value) override;
  bool InternetQueryOptionA(HINTERNET handle, uint32_t option, void* buffer,
                            uint32_t* length) override;

  HINTERNET InternetConnectA(HINTERNET session, const char* host, uint16_t port, const char* user,
                             const char* password, uint32_t service, uint32_t flags,
                             uintptr_t context) override;
  HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* objectName,
                             const char* version, const char* referrer,
                             const char* const* acceptTypes, uint32_t flags,
                             uintptr_t context) override;
  bool HttpAddRequestHeadersA(HINTERNET request, const char* headers, int32_t length,
                              uint32_t modifiers) override;
  bool HttpSendRequestA(HINTERNET request, const char* headers, uint32_t headersLength,
                        const void* optional, uint32_t optionalLength) override;
  bool HttpQueryInfoA(HINTERNET request, uint32_t infoLevel, void* buffer, uint32_t* bufferLength,
                      uint32_t* index) override;
  bool InternetReadFileExA(HINTERNET request, InternetBuffersA* buffers, uint32_t flags,
                           uintptr_t context) override;
  bool InternetCloseHandle(HINTERNET handle) override;

  uint32_t InternetErrorDlg(void* ownerWindow, HINTERNET request, uint32_t error, uint32_t flags,
                            void** data) override;
  bool PostThreadMessageA(uint32_t threadId, uint32_t message) override;

 private:
  [[nodiscard]] std::shared_ptr<Request> findRequest(HINTERNET handle) const;
  void closeSession(const std::shared_ptr<Session>& session);

  // The per-server connection limit is one value for the whole process, as
  // every session of every client takes it at open.
  static std::atomic<uint32_t> maxConnsPerServer_;

  HandleTable handles_;
};

}  // namespace zebnet::platform::curl
