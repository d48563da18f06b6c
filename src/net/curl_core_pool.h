// Session cores kept for the later sessions of the process
// (ZN_FLAG_KEEP_CONNECTIONS): a job of a few hundred KiB over a link with
// latency spends most of its time in the TCP and TLS handshakes and in slow
// start, which a connection kept from the job before skips.  libcurl keeps a
// multi handle's finished connections in its cache; a core's I/O threads
// each hold one, so a core kept running keeps them.  (libcurl's shared
// connection cache is not safe between concurrent threads, and every core
// runs threads of its own.)
//
// A core is kept only with no request left on it, and handed out only to a
// session whose settings are the same (servesAlike) and whose first request
// has the share key every connection of the core was made under: so no
// connection passes between jobs whose certificate checks, trust store,
// proxy or credentials differ.  At most kMaxKept cores are kept; the one
// kept longest goes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/curl_session.h"
#include "net/curl_share.h"

namespace zebnet::net::curl {

class CorePool {
 public:
  static constexpr size_t kMaxKept = 16;

  CorePool() = default;
  CorePool(const CorePool&) = delete;
  CorePool& operator=(const CorePool&) = delete;

  // A kept core for a session with `settings` whose first request has `key`;
  // it leaves the pool.  Null when none fits.
  [[nodiscard]] std::shared_ptr<SessionCore> take(const CoreSettings& settings,
                                                  const ShareKey& key);
  // Keeps `core` (running, no request on it, every connection made under
  // one key) for a later take; any other core is stopped.
  void keep(std::shared_ptr<SessionCore> core);
  [[nodiscard]] size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SessionCore>> kept_;  // oldest first
};

// The pool kept for the whole process.
[[nodiscard]] CorePool& processCorePool();

}  // namespace zebnet::net::curl
