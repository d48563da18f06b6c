// A client session: the settings its requests share (user agent, proxy use,
// trust store, time-outs), the status callback, and the I/O thread(s) that
// run its transfers.
//
// A session starts with one I/O thread and adds more (up to kMaxIoThreads,
// each with a multi handle of its own) only when a new https request would
// otherwise share a thread with requests already open (one core cannot keep
// up with decrypting several fast TLS connections), or when a request would
// otherwise have to wait for a connection while the session's limit has room.  A request stays on
// the thread it was assigned when it was opened, so each request's callbacks come from one thread,
// and the callback of a session with several threads must cope with being called from several at
// once.
//
// The per-host connection limit is the session's, not a thread's: libcurl
// applies CURLMOPT_MAX_HOST_CONNECTIONS per multi handle, so the session's
// limit is split into per-thread shares that add up to it (and no more
// threads are used than the limit allows, each having a share of at least
// one).  Any host then has at most the session's limit of connections open
// over all threads, whatever the redirects or the proxy.  Requests to one
// host go to threads that still have room in their share for that host, so
// libcurl queues a request only when the whole session's limit binds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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
  static constexpr size_t kMaxIoThreads = 4;

  // Starts the first I/O thread; later ones start when requests need them,
  // up to maxThreads.  Null with the error in GetLastError() when the first
  // thread or its multi handle cannot be had.
  [[nodiscard]] static std::shared_ptr<Session> create(SessionSettings settings,
                                                       size_t maxThreads = kMaxIoThreads);
  // Ends the I/O threads if stop() has not.
  ~Session() override;

  [[nodiscard]] const Session* owner() const noexcept override { return nullptr; }
  [[nodiscard]] const SessionSettings& settings() const noexcept { return settings_; }

  void setCallback(InternetStatusCallback callback) noexcept { callback_.store(callback); }
  void setConnectTimeout(uint32_t ms) noexcept { connectTimeoutMs_.store(ms); }
  void setReceiveTimeout(uint32_t ms) noexcept { receiveTimeoutMs_.store(ms); }
  [[nodiscard]] uint32_t connectTimeoutMs() const noexcept { return connectTimeoutMs_.load(); }
  [[nodiscard]] uint32_t receiveTimeoutMs() const noexcept { return receiveTimeoutMs_.load(); }

  // The thread a new request to target runs on: an idle thread with room for
  // the host if there is one (for plain http: the least loaded with room),
  // else a new thread while fewer than the most have started, else the least
  // loaded with room for the host, else the one whose share for the host is
  // least taken.  Every assignment is given back
  // with releaseThread when the request goes.
  [[nodiscard]] IoThread& assignThread(const Target& target);
  void releaseThread(const IoThread& thread, const Target& target) noexcept;
  // The I/O threads started so far.
  [[nodiscard]] size_t threadCount() const;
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
  struct Share {
    long connections = 1;              // this thread's part of the per-host limit
    size_t open = 0;                   // requests assigned to the thread and not gone
    std::unique_ptr<IoThread> thread;  // null until started
  };
  [[nodiscard]] size_t pickShareLocked(const std::string& host, bool spread);
  [[nodiscard]] size_t indexOfLocked(const IoThread& thread) const noexcept;

  mutable std::mutex mutex_;
  // One per possible thread; the started ones come first.  Never shrinks, so
  // a thread a request holds lives as long as the session.
  std::vector<Share> shares_;
  size_t started_ = 0;
  bool stopped_ = false;
  // Open requests per host ("name:port") and thread index.
  std::map<std::pair<std::string, size_t>, size_t> openPerHost_;
};

}  // namespace zebnet::platform::curl
