// A client session: the settings its requests share (user agent, proxy use,
// trust store, time-outs), the status callback, and the I/O thread(s) that
// run its transfers.
//
// One I/O thread per session is the start; a session may be given several,
// each with a multi handle of its own, when one core cannot keep up with
// decrypting its connections.  A request stays on the thread it was assigned
// when it was opened, so each request's callbacks come from one thread, and
// the callback of a session with several threads must cope with being called
// from several at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/curl_handles.h"
#include "platform/http_client.h"

namespace zebnet::platform::curl {

class IoThread;

inline constexpr uint32_t kOpenTypeDirect = 1;  // no proxy whatever the environment says
inline constexpr uint32_t kOpenTypeProxy = 3;   // the proxy named at open

struct SessionSettings {
  std::string agent;
  uint32_t accessType = kOpenTypePreconfig;
  std::string proxy;   // kOpenTypeProxy: the proxy
  std::string bypass;  // kOpenTypeProxy: hosts reached directly, comma-separated
  std::string caFile;  // trust store file (SSL_CERT_FILE at open), empty: libcurl's
  std::string caDir;   // trust store folder (SSL_CERT_DIR at open), empty: libcurl's
  long maxHostConnections = 2;
};

class Session final : public HandleObject {
 public:
  // Starts the I/O threads.  Null with the error in GetLastError() when a
  // thread or its multi handle cannot be had.
  [[nodiscard]] static std::shared_ptr<Session> create(SessionSettings settings,
                                                       size_t ioThreads = 1);
  // Ends the I/O threads if stop() has not.
  ~Session() override;

  [[nodiscard]] const Session* owner() const noexcept override { return nullptr; }
  [[nodiscard]] const SessionSettings& settings() const noexcept { return settings_; }

  void setCallback(InternetStatusCallback callback) noexcept { callback_.store(callback); }
  void setConnectTimeout(uint32_t ms) noexcept { connectTimeoutMs_.store(ms); }
  void setReceiveTimeout(uint32_t ms) noexcept { receiveTimeoutMs_.store(ms); }
  [[nodiscard]] uint32_t connectTimeoutMs() const noexcept { return connectTimeoutMs_.load(); }
  [[nodiscard]] uint32_t receiveTimeoutMs() const noexcept { return receiveTimeoutMs_.load(); }

  // The thread a new request runs on (in turn).
  [[nodiscard]] IoThread& assignThread() noexcept;
  // Whether the calling thread is one of this session's I/O threads.
  [[nodiscard]] bool onIoThread() const noexcept;
  // Ends the I/O threads.  The session's requests are closed before.
  void stop();

  // Calls the status callback, if one is registered.
  void notify(HINTERNET handle, uintptr_t context, uint32_t status, void* info,
              uint32_t infoLength) const;

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  Session(Token, SessionSettings settings);

 private:
  const SessionSettings settings_;
  std::atomic<InternetStatusCallback> callback_{nullptr};
  std::atomic<uint32_t> connectTimeoutMs_{0};
  std::atomic<uint32_t> receiveTimeoutMs_{0};
  std::vector<std::unique_ptr<IoThread>> threads_;
  std::atomic<size_t> nextThread_{0};
};

}  // namespace zebnet::platform::curl
