/*
 * Terminates TLS in front of a plain loopback server. An acceptor thread starts one relay thread
 * per client; the relay does the handshake, opens its own connection to the backend and then
 * copies bytes both ways from a single poll loop. The poll loops wait at most 50 ms at a time, so
 * that they notice the stopping flag. The destructor must join the acceptor before the relays,
 * since the acceptor is what adds to their list.
 */
#include "httpd/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "httpd/socket.h"

namespace zebnet::httpd {

namespace {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// Failure to create or connect the socket gives an empty fd, which the caller tests with valid().
UniqueFd connectTo(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

}  // namespace

struct TlsFront::Impl {
  uint16_t backend = 0;
  Options options;
  std::unique_ptr<SSL_CTX, SslCtxFree> context;
  UniqueFd listener;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> relays;

  void acceptLoop() {
    while (!stopping) {
      pollfd p{listener.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> guard(mutex);
      relays.emplace_back([this, client] { relay(UniqueFd(client)); });
    }
  }

  // Blocking TLS on the client's socket; the relay polls both sides.
  void relay(UniqueFd client) {
    // OpenSSL writes with write(): a client that has left must give this
    // thread EPIPE, not the whole test process SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    // SSL_set_fd leaves ownership with client, so an early return frees the SSL and then closes
    // the socket. The backend is contacted after the handshake, so a failed handshake does not
    // show up in its log.
    if (!ssl || SSL_set_fd(ssl.get(), client.get()) != 1 || SSL_accept(ssl.get()) != 1) return;
    UniqueFd server = connectTo(backend);
    if (!server.valid()) return;
    char buffer[16384];
    bool serverOpen = true;
    while (!stopping && serverOpen) {
      pollfd p[2] = {{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}};
      // Bytes OpenSSL already decrypted wait in it, not in the socket.
      const int ready = SSL_pending(ssl.get()) > 0 ? 1 : ::poll(p, 2, 50);
      if (ready <= 0) continue;
      // When pending bytes skipped the poll, both revents are still zero: this branch drains
      // OpenSSL first and the server side waits for a later pass.
      if (SSL_pending(ssl.get()) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0) return;  // the client left
        if (!sendAll(server.get(), std::string_view(buffer, static_cast<size_t>(n)))) return;
      }
      if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const long n = receiveSome(server.get(), buffer, sizeof buffer);
        if (n <= 0) {
          serverOpen = false;
          break;
        }
        // A blocking SSL_write without partial writes reports the full length or a failure, so
        // anything else ends the relay.
        if (SSL_write(ssl.get(), buffer, static_cast<int>(n)) != static_cast<int>(n)) return;
      }
    }
    // The server has closed its side: so does the front, with close_notify
    // or, as its fault, with a bare TCP close.
    if (options.closeNotify) (void)SSL_shutdown(ssl.get());
    ::shutdown(client.get(), SHUT_RDWR);
  }
};

TlsFront::TlsFront(uint16_t backendPort, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->backend = backendPort;
  impl_->options = std::move(options);
  impl_->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl_->context ||
      SSL_CTX_use_certificate_chain_file(impl_->context.get(), impl_->options.certFile.c_str()) !=
          1 ||
      SSL_CTX_use_PrivateKey_file(impl_->context.get(), impl_->options.keyFile.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("TlsFront: cannot load " + impl_->options.certFile);
  }
  impl_->listener = listenOnLoopback(impl_->port);
  // Comes after the other fields are filled, because the thread reads them without a lock; a
  // failed load above throws before any thread exists.
  impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
}

TlsFront::~TlsFront() {
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::lock_guard<std::mutex> guard(impl_->mutex);
  for (std::thread& t : impl_->relays) t.join();
}

uint16_t TlsFront::port() const { return impl_->port; }

std::string TlsFront::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

}  // namespace zebnet::httpd
