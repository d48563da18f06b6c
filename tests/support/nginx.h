// Debian's nginx as a reference server for tests: started on 127.0.0.1 on a
// free port with a configuration of its own in a temporary folder, serving a
// folder (plain HTTP, or HTTPS with a certificate and key), and stopped by the
// destructor.  Tests that need it skip when nginx is not installed.
//
//   if (!zebnet::testing::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
//   zebnet::testing::Nginx server({.root = folder});
//   fetch(server.url("/big.bin"));
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zebnet::testing {

struct NginxOptions {
  std::string root;      // the folder served at "/"
  std::string certFile;  // both set: HTTPS
  std::string keyFile;
  uint64_t limitRate = 0;  // bytes per second per connection; 0 = unlimited
  bool logRequests =
      false;  // access logs of "$ssl_session_reused $uri" and "$connection $uri" lines
};

class Nginx {
 public:
  // The nginx program, "" when it is not installed.
  [[nodiscard]] static std::string program();
  [[nodiscard]] static bool available() { return !program().empty(); }

  // Starts nginx and returns once it accepts connections.  Throws
  // std::runtime_error (with nginx's error log) when it cannot be started.
  explicit Nginx(NginxOptions options);
  // Stops nginx, waits for it and removes the temporary folder.
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  [[nodiscard]] uint16_t port() const noexcept { return port_; }
  [[nodiscard]] bool secure() const noexcept { return !options_.certFile.empty(); }
  // "http(s)://127.0.0.1:PORT" + path.
  [[nodiscard]] std::string url(std::string_view path) const;
  [[nodiscard]] std::string errorLog() const;
  // With logRequests: one line per request ended so far, "r /path" when its
  // connection resumed a TLS session, ". /path" when it did not.
  [[nodiscard]] std::vector<std::string> requestLog() const;
  // With logRequests: one line per request ended so far, "N /path", N the
  // server's serial number of the connection it came on.
  [[nodiscard]] std::vector<std::string> connectionLog() const;

 private:
  bool tryStart(uint16_t port);
  void stop();

  NginxOptions options_;
  std::string folder_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zebnet::testing
