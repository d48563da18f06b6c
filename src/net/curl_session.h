// A client session: the settings its requests share (user agent, trust
// store, time-outs) and the I/O thread(s) that run its transfers.
//
// A session starts with one I/O thread and adds more (up to kMaxIoThreads,
// each with a multi handle of its own) only when a new https request would
// otherwise share a thread with requests already open (one core cannot keep
// up with decrypting several fast TLS connections), or when a request would
// otherwise have to wait for a connection while the session's limit has
// room.  A request stays on the thread it was assigned when it was opened, so
// each request's completions come from one thread, and sinks of a session
// with several threads must cope with being called from several at once.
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

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/curl_share.h"
#include "net/http_client.h"

namespace zebnet::net::curl {

class IoThread;

struct CoreSettings {
  std::string agent;
  uint32_t connectTimeoutMs = 0;
  uint32_t receiveTimeoutMs = 0;
  bool tlsVerifyOff = false;
  std::string caFile;  // trust store file (SSL_CERT_FILE at open), empty: libcurl's
  std::string caDir;   // trust store folder (SSL_CERT_DIR at open), empty: libcurl's
  long maxHostConnections = 2;
  // What the session's connections share (curl_share.h): nothing, TLS
  // sessions and DNS answers among themselves, or those kept for the
  // sessions after it too.
  ShareScope shareScope = ShareScope::kNone;
  std::string proxy;  // proxyEnvironment() at open, with a share scope
};

// What a session's requests hold on to: it lives as long as the last of
// them, so a request closed after its session has ended still finds its
// (stopped) thread.
class SessionCore {
 public:
  static constexpr size_t kMaxIoThreads = 4;

  struct Created {
    std::shared_ptr<SessionCore> core;  // null on failure
    uint32_t error = 0;
  };
  // Starts the first I/O thread; later ones start when requests need them,
  // up to maxThreads.
  [[nodiscard]] static Created create(CoreSettings settings, size_t maxThreads = kMaxIoThreads);
  // Ends the I/O threads if stop() has not.
  ~SessionCore();
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  [[nodiscard]] const CoreSettings& settings() const noexcept { return settings_; }
  [[nodiscard]] uint32_t receiveTimeoutMs() const noexcept { return settings_.receiveTimeoutMs; }

  // The thread a new request to target runs on: an idle thread with room for
  // the host if there is one (for plain http: the least loaded with room),
  // else a new thread while fewer than the most have started, else the least
  // loaded with room for the host, else the one whose share for the host is
  // least taken.  Every assignment is given back with releaseThread when the
  // request goes.
  [[nodiscard]] IoThread& assignThread(const Target& target);
  void releaseThread(const IoThread& thread, const Target& target) noexcept;
  // The I/O threads started so far.
  [[nodiscard]] size_t threadCount() const;
  // The share a request to target uses; null when the session shares
  // nothing (or the share cannot be had: the request then goes without).
  // The session holds it, so it outlives the request's easy handle.
  [[nodiscard]] std::shared_ptr<CurlShare> shareFor(const Target& target);
  // Ends the I/O threads: transfers still running are dropped, and no sink
  // is called any more.  Not from one of the session's own sinks.
  void stop();

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  SessionCore(Token, CoreSettings settings);

 private:
  struct Share {
    long connections = 1;              // this thread's part of the per-host limit
    size_t open = 0;                   // requests assigned to the thread and not gone
    std::unique_ptr<IoThread> thread;  // null until started
  };
  [[nodiscard]] size_t pickShareLocked(const std::string& host, bool spread);
  [[nodiscard]] size_t indexOfLocked(const IoThread& thread) const noexcept;

  const CoreSettings settings_;
  mutable std::mutex mutex_;
  // Before shares_: outlives the threads and the easy handles that use them.
  std::map<ShareKey, std::shared_ptr<CurlShare>> heldShares_;
  // One per possible thread; the started ones come first.  Never shrinks, so
  // a thread a request holds lives as long as the session core.
  std::vector<Share> shares_;
  size_t started_ = 0;
  bool stopped_ = false;
  // Open requests per host ("name:port") and thread index.
  std::map<std::pair<std::string, size_t>, size_t> openPerHost_;
};

// The session the caller holds.
class CurlSession final : public Session {
 public:
  explicit CurlSession(std::shared_ptr<SessionCore> core) noexcept : core_(std::move(core)) {}
  ~CurlSession() override;

  [[nodiscard]] OpenResult open(const Target& target, const RequestSpec& spec,
                                EventSink& sink) override;
  [[nodiscard]] size_t threadCount() const { return core_->threadCount(); }

 private:
  std::shared_ptr<SessionCore> core_;
};

}  // namespace zebnet::net::curl
