// A deliberately plain blocking HTTP/1.1 client for testing the test server: it
// sends exactly the bytes a test writes and reports exactly what came back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "httpd/request.h"
#include "httpd/socket.h"

namespace zebnet::httpd::testing {

struct RawResponse {
  int status = 0;
  HeaderList headers;
  std::string body;
  bool complete = false;  // the body matched its framing (Content-Length, or end of stream)
  [[nodiscard]] std::string header(std::string_view name) const {
    return findHeader(headers, name);
  }
  [[nodiscard]] bool hasHeader(std::string_view name) const;
};

// "GET path HTTP/1.1" with Host and the given extra lines (each ending in CRLF).
[[nodiscard]] std::string requestFor(std::string_view path, std::string_view extraLines = {},
                                     std::string_view method = "GET");

class RawClient {
 public:
  // Connects to 127.0.0.1:port; every read gives up after 5 s so a test never hangs.
  explicit RawClient(uint16_t port, int receiveBufferBytes = 0);

  [[nodiscard]] bool send(std::string_view bytes);
  // Reads one response: the body by Content-Length, or to the end of the stream when
  // there is none; no body when `headRequest`.
  [[nodiscard]] RawResponse readResponse(bool headRequest = false);
  // Reads the status line and headers only (status 0 when none came).
  [[nodiscard]] RawResponse readHead();
  // Reads up to n bytes (fewer at the end of the stream).
  [[nodiscard]] std::string readBytes(size_t n);
  // Everything until the server closes (or the time-out).
  [[nodiscard]] std::string readToEnd();
  // True when the server has closed: the next read sees the end of the stream.
  [[nodiscard]] bool peerClosed();
  void close() { fd_.reset(); }

 private:
  bool fill();  // one recv into pending_; false at the end or on time-out

  UniqueFd fd_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace zebnet::httpd::testing
