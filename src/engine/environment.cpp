#include "engine/environment.h"

#include <memory>

#include "net/curl_client.h"

namespace zebnet::engine {
namespace {

net::HttpClient& processClient() {
  // Built on first use (a function-local static is initialised once, under
  // the compiler's lock) and never destroyed: at exit, sessions that a host
  // left open may still have I/O threads running, and tearing the client
  // down under them from a static destructor, next to the TLS library's own
  // exit clean-up, could hang or crash the exiting process.
  alignas(net::curl::CurlClient) static unsigned char storage[sizeof(net::curl::CurlClient)];
  static net::curl::CurlClient* const client =
      std::construct_at(reinterpret_cast<net::curl::CurlClient*>(storage));
  return *client;
}

}  // namespace

Environment defaultEnvironment() { return Environment{&platform::systemClock(), &processClient()}; }

}  // namespace zebnet::engine
