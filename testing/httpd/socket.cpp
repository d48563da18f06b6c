/*
 * Wraps the POSIX socket calls so that callers see plain results in place of short sends and
 * interrupted calls. Setup failures in listenOnLoopback throw, while the transfer and wait helpers
 * report through their return values.
 */
#include "httpd/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zebnet::httpd {
namespace {

// Reads errno, so it must directly follow the failed call, before anything else can change it.
[[noreturn]] void throwSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // other is emptied before the old descriptor is closed, so the moved one has a single owner
  // throughout.
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// fd must not be the descriptor already held: it would be closed and then kept.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd listenOnLoopback(uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) throwSystemError("socket");
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it took.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throwSystemError("bind");
  }
  if (::listen(fd.get(), 128) != 0) throwSystemError("listen");
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throwSystemError("getsockname");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// After a short send the rest follows: if 4 of 10 bytes went out, the next call starts at data + 4
// with 6 left. With n = 0 nothing is sent and the result is true.
bool sendAll(int fd, const uint8_t* data, size_t n, size_t* sentBytes) {
  size_t done = 0;
  while (done < n) {
    const ssize_t sent = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(sent);
  }
  if (sentBytes != nullptr) *sentBytes = done;
  return done == n;
}

bool sendAll(int fd, std::string_view data) {
  return sendAll(fd, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

long receiveSome(int fd, char* buffer, size_t n) {
  while (true) {
    const ssize_t got = ::recv(fd, buffer, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

bool waitReadable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or socket error also counts as ready, and the next recv then reports it.
    return ready > 0;
  }
}

void setNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace zebnet::httpd
