// A TLS front for a TestServer: accepts TLS on 127.0.0.1, relays every
// connection in plain text to the server behind it, and ends the TLS side as
// the server ends its side.  Its one fault: ending without close_notify, as
// a cut anyone on the path could make (TlsFront::Options::closeNotify).
//
//   TestServer plain;
//   plain.setFaults("/f.bin", Faults{.omitContentLength = true, .dropAfterBytes = 4096});
//   TlsFront tls(plain.port(), {.certFile = ca.certFile(), .keyFile = ca.keyFile(),
//                               .closeNotify = false});
//   download(tls.url("/f.bin"));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zebnet::httpd {

class TlsFront {
 public:
  struct Options {
    std::string certFile;  // PEM, for 127.0.0.1
    std::string keyFile;
    // false: when the server closes, the TCP connection is closed without
    // the TLS close_notify alert.
    bool closeNotify = true;
  };
  // Throws std::runtime_error when the certificate or the socket cannot be had.
  TlsFront(uint16_t backendPort, Options options);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  [[nodiscard]] uint16_t port() const;
  // "https://127.0.0.1:PORT" + path.
  [[nodiscard]] std::string url(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zebnet::httpd
