#include "net/curl_client.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "net/curl_raii.h"
#include "net/curl_session.h"
#include "net/errors.h"

namespace zebnet::net::curl {
namespace {

std::string environmentValue(const char* name) {
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::atomic<uint32_t> CurlClient::maxConnsPerServer_{2};

// A constructor has no result to report a failure with; openSession asks again and returns the
// error.
CurlClient::CurlClient() { static_cast<void>(ensureGlobalInit()); }

uint32_t CurlClient::maxConnsPerServer() const { return maxConnsPerServer_.load(); }

uint32_t CurlClient::setMaxConnsPerServer(uint32_t value) {
  // libcurl reads a host limit of 0 as unlimited, so 0 is refused and the old value stays.
  if (value == 0) return kErrorInvalidParameter;
  maxConnsPerServer_.store(value);
  return kOk;
}

SessionResult CurlClient::openSession(const SessionSettings& settings) {
  if (!ensureGlobalInit()) return SessionResult{nullptr, kErrorInternal};
  CoreSettings core;
  core.agent = settings.userAgent;
  core.connectTimeoutMs = settings.connectTimeoutMs;
  core.receiveTimeoutMs = settings.receiveTimeoutMs;
  core.tlsVerifyOff = settings.tlsVerifyOff;
  // The trust store can be replaced the usual way, so that a private CA
  // (a test's, a company's) can be trusted.
  core.caFile = environmentValue("SSL_CERT_FILE");
  core.caDir = environmentValue("SSL_CERT_DIR");
  core.maxHostConnections = static_cast<long>(maxConnsPerServer_.load());
  if (settings.keepSessions || settings.keepConnections) {
    core.shareScope = ShareScope::kProcess;
  } else if (settings.shareTlsSessions) {
    core.shareScope = ShareScope::kSession;
  }
  if (core.shareScope != ShareScope::kNone) core.proxy = proxyEnvironment();
  if (settings.keepConnections) {
    // The core is found (or made) at the first request, whose credentials
    // decide which kept connections it may take.
    core.keepConnections = true;
    core.ownConnections = settings.ownConnections;
    return SessionResult{std::make_unique<CurlSession>(std::move(core)), kOk};
  }
  SessionCore::Created created = SessionCore::create(std::move(core));
  if (!created.core) return SessionResult{nullptr, created.error};
  return SessionResult{std::make_unique<CurlSession>(std::move(created.core)), kOk};
}

}  // namespace zebnet::net::curl
