// One accepted TCP connection: reads requests, asks the server what to answer, and
// sends the answer with its faults (stall, drop, rate limit) applied.
#pragma once

#include <cstdint>
#include <optional>

#include "httpd/faults.h"
#include "httpd/request.h"
#include "httpd/response.h"
#include "httpd/stop_signal.h"

namespace zebnet::httpd {

struct RequestContext {
  Faults faults;
  std::optional<FileSpec> file;  // nullopt: no file at that path
  uint64_t rateLimit = 0;        // body bytes per second, 0 for unlimited
};

// What a connection needs from its server.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  // Called for every parsed request before it is answered: records it and says
  // what to serve.
  virtual RequestContext beginRequest(const ParsedRequest& request, uint64_t connectionId) = 0;
  // Adds to the body byte count (negative: bytes counted that could not be sent).
  virtual void countBodyBytes(int64_t delta) = 0;
  virtual StopSignal& stopSignal() = 0;
};

// Serves requests on `fd` until the client leaves, a response ends the connection
// or the host stops; then sends FIN and lets the client read to the end. The caller
// keeps ownership of `fd` and closes it, so that its shutdown() from another thread
// can never land on a descriptor number the system has handed out again.
void serveConnection(int fd, uint64_t connectionId, ConnectionHost& host);

}  // namespace zebnet::httpd
