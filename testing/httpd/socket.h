// Thin RAII and loop helpers over POSIX TCP sockets for the test server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zebnet::httpd {

// Owns one file descriptor; closes it exactly once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A non-blocking listening socket on 127.0.0.1 and an ephemeral port; throws
// std::system_error when the system refuses.
[[nodiscard]] UniqueFd listenOnLoopback(uint16_t& port);

// Sends all of `data` (looping over short sends and EINTR). MSG_NOSIGNAL keeps a
// client that went away from raising SIGPIPE. `sentBytes`, when given, receives
// how much went out, also on failure.
[[nodiscard]] bool sendAll(int fd, std::string_view data);
[[nodiscard]] bool sendAll(int fd, const uint8_t* data, size_t n, size_t* sentBytes = nullptr);

// One recv, retried on EINTR: > 0 bytes, 0 at end of stream, < 0 on error.
[[nodiscard]] long receiveSome(int fd, char* buffer, size_t n);

// Waits up to timeoutMs for `fd` to become readable; false on time-out or error.
[[nodiscard]] bool waitReadable(int fd, int timeoutMs);

void setNoDelay(int fd);

}  // namespace zebnet::httpd
