// The HTTP client on libcurl's multi interface.  Each session runs its
// transfers on I/O threads of its own (curl_session.h, curl_io_thread.h),
// which report to the requests' sinks; the caller's thread starts, reads and
// closes requests without ever touching libcurl itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/http_client.h"

namespace zebnet::net::curl {

class CurlClient final : public HttpClient {
 public:
  CurlClient();

  [[nodiscard]] uint32_t maxConnsPerServer() const override;
  [[nodiscard]] uint32_t setMaxConnsPerServer(uint32_t value) override;
  // The trust store settings (SSL_CERT_FILE, SSL_CERT_DIR) are read here,
  // once per session.
  [[nodiscard]] SessionResult openSession(const SessionSettings& settings) override;

 private:
  // The per-server connection limit is one value for the whole process, as
  // every session of every client takes it at open.
  static std::atomic<uint32_t> maxConnsPerServer_;
};

}  // namespace zebnet::net::curl
