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
#include <optional>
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
  // The session's I/O threads, with the connections their caches hold, are
  // kept for a later session of the process with the same settings
  // (curl_core_pool.h).  Needs the process share scope.
  bool keepConnections = false;
  // The most connections the session's own requests open to one host (0:
  // not known), which a kept core's limit must allow.
  uint32_t ownConnections = 0;
};

// The share key of a request to target from a core with `settings`.
[[nodiscard]] ShareKey shareKeyOf(const CoreSettings& settings, const Target& target);

// Whether a core made with `kept` may serve a session that asks for `asked`:
// every setting the same but the per-host limit, which must allow the
// session's own connections (ownConnections) or else be no lower.
[[nodiscard]] bool servesAlike(const CoreSettings& kept, const CoreSettings& asked) noexcept;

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
  // What decides whether a request to target may share with another.
  [[nodiscard]] ShareKey shareKeyFor(const Target& target) const;
  // The one key every request of the core so far was made under; none when
  // the core had requests under several (or none with a share).
  [[nodiscard]] std::optional<ShareKey> soleShareKey() const;
  // Whether the threads still run (stop() has not been called).
  [[nodiscard]] bool running() const;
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
//
// One that keeps its connections (CoreSettings::keepConnections) finds its
// core at its first request, when the request's credentials are known: a
// kept core whose connections were all made under the same settings and
// the same share key, or a new one.  When the session ends with no request
// left on the core, the core is kept for the next session instead of
// stopped.  A request of such a session under another key than the first
// (a mirror with other credentials) never takes a connection the core
// brought from an earlier session: it opens a fresh one, and the core, now
// holding connections of several keys, is not kept again.
class CurlSession final : public Session {
 public:
  explicit CurlSession(std::shared_ptr<SessionCore> core) noexcept : core_(std::move(core)) {}
  // A session that keeps its connections; its core is found or made at the
  // first request.
  explicit CurlSession(CoreSettings settings) noexcept;
  ~CurlSession() override;

  [[nodiscard]] OpenResult open(const Target& target, const RequestSpec& spec,
                                EventSink& sink) override;
  [[nodiscard]] size_t threadCount() const;
  // Whether the core came from an earlier session (false before the first
  // request).
  [[nodiscard]] bool keptCore() const;

 private:
  // The core for a request to target, and whether the request must not
  // take a connection an earlier session left.  Null core: none could be made.
  [[nodiscard]] std::shared_ptr<SessionCore> coreFor(const Target& target, bool& fresh,
                                                     uint32_t& error);

  mutable std::mutex mutex_;
  std::shared_ptr<SessionCore> core_;
  std::optional<CoreSettings> pending_;  // a keeping session before its first request
  std::optional<ShareKey> firstKey_;     // a kept core's: the key its connections were made under
};

}  // namespace zebnet::net::curl
