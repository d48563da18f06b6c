/*
 * Drives real requests over loopback for the network tests and records what comes back. A request
 * reports to a Sink, which stores the error under a lock and then signals an event; the test
 * thread waits on that event and goes on reading. Harness wraps this cycle of open, send, read and
 * close, turning unexpected results into test failures. The connection limit can be changed for a
 * scope, and a small raw server sends fixed bytes to clients, one after another.
 */
#include "net_harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace zebnet::net_test {
namespace {

// A wait on one event's descriptor; consumes the signal when it came.
bool waitEvent(platform::Event& event, uint32_t ms) {
  pollfd fd{event.waitFd(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    // The time left is worked out anew each round, so a poll that returns early does not lengthen
    // the wait. At 0 it still looks once without blocking.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left < 0) return false;
    if (poll(&fd, 1, static_cast<int>(left)) > 0) {
      event.consumeSignal();
      return true;
    }
  }
}

}  // namespace

Sink::Sink() : event(platform::Event::create()) {}

void Sink::completed(uint32_t error) {
  // Checked on entry, so only a completion that starts after close() has returned is counted as
  // late.
  if (closeReturned.load()) ++afterClose;
  {
    std::lock_guard<std::mutex> guard(mutex);
    errors.push_back(error);
    threads.push_back(std::this_thread::get_id());
  }
  ++completions;
  // Signalled last: wait() reads the errors as soon as it wakes, so they must be stored by then.
  event->Set();
}

std::optional<uint32_t> Sink::wait(uint32_t ms) {
  if (!waitEvent(*event, ms)) return std::nullopt;
  std::lock_guard<std::mutex> guard(mutex);
  if (errors.empty()) return std::nullopt;
  // The newest error, which need not be the one whose signal was waited for if several came.
  return errors.back();
}

Harness::Harness(const std::string& agent, uint32_t receiveTimeoutMs)
    : Harness(net::SessionSettings{
          .userAgent = agent, .connectTimeoutMs = 30000, .receiveTimeoutMs = receiveTimeoutMs}) {}

Harness::Harness(const net::SessionSettings& settings) {
  net::SessionResult opened = client.openSession(settings);
  // EXPECT, since gtest's fatal checks cannot be used in a constructor.
  EXPECT_EQ(opened.error, 0u);
  session = std::move(opened.session);
}

net::Target Harness::target(const std::string& url) {
  net::TargetResult parsed = net::parseTarget(url);
  EXPECT_EQ(parsed.error, 0u) << url;
  return parsed.target;
}

net::Target Harness::local(uint16_t port, const std::string& path, bool secure) {
  return target((secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port) +
                path);
}

std::unique_ptr<net::Request> Harness::open(const net::Target& target, net::EventSink& sink,
                                            const net::RequestSpec& spec) {
  net::OpenResult opened = session->open(target, spec, sink);
  EXPECT_EQ(opened.error, 0u);
  return std::move(opened.request);
}

std::optional<uint32_t> Harness::send(net::Request& request, Sink& sink) {
  EXPECT_EQ(request.send(), 0u);
  // A return of 0 only means that the send has started; its outcome is the completion, or nullopt
  // if none comes in time.
  return sink.wait();
}

Body Harness::readAll(net::Request& request, Sink& sink, size_t limit) {
  Body body;
  // The limit is checked between views, so the result can exceed it: with a limit of 10 and views
  // of 6, it stops at 12.
  while (body.bytes.size() < limit) {
    const net::ReadResult got = request.read();
    switch (got.kind) {
      case net::ReadResult::Kind::kBytes:
        EXPECT_FALSE(got.bytes.empty());
        body.bytes.append(got.bytes.data(), got.bytes.size());
        ++body.views;
        body.largestView = std::max(body.largestView, got.bytes.size());
        continue;
      case net::ReadResult::Kind::kEnd:
        body.ended = true;
        return body;
      case net::ReadResult::Kind::kError:
        body.error = got.error;
        return body;
      case net::ReadResult::Kind::kPending:
        // Leaves only the switch, to wait below for the completion that the pending read promises.
        break;
    }
    const std::optional<uint32_t> completion = sink.wait();
    if (!completion) {
      ADD_FAILURE() << "no completion for a pending read";
      body.error = net::kErrorTimeout;
      return body;
    }
    if (*completion != 0) {
      // The read after a failed completion gives the same error.
      const net::ReadResult after = request.read();
      EXPECT_EQ(after.kind, net::ReadResult::Kind::kError);
      EXPECT_EQ(after.error, *completion);
      body.error = *completion;
      return body;
    }
  }
  // Stopped by the limit: neither ended nor failed, and the request can be read further.
  return body;
}

bool Harness::readUntilPending(net::Request& request) {
  while (true) {
    const net::ReadResult got = request.read();
    // True leaves a read outstanding, whose completion is still to reach the sink. The bytes read
    // on the way are dropped.
    if (got.kind == net::ReadResult::Kind::kPending) return true;
    if (got.kind != net::ReadResult::Kind::kBytes) return false;
  }
}

void Harness::close(net::Request& request, Sink& sink) {
  request.close();
  // Set only after close() returns, because a completion may still be running while it waits.
  sink.closeReturned = true;
}

// The old limit is saved before the change and put back by the destructor, as it holds for the
// whole process and would reach later tests.
ConnectionLimit::ConnectionLimit(uint32_t limit) : saved_(client_.maxConnsPerServer()) {
  EXPECT_EQ(client_.setMaxConnsPerServer(limit), 0u);
}

ConnectionLimit::~ConnectionLimit() { static_cast<void>(client_.setMaxConnsPerServer(saved_)); }

RawServer::RawServer(int family, std::string response) : response_(std::move(response)) {
  listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  }
  // The port was left at 0, so the system picks a free one, and getsockname reads it back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    // Keeps the destructor from closing the descriptor a second time.
    listener_ = -1;
    return;
  }
  port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                   : reinterpret_cast<sockaddr_in&>(address).sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stop_ = true;
  // Joined before the listener is closed, since the thread still polls it.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> RawServer::heads() {
  std::lock_guard<std::mutex> guard(mutex_);
  return heads_;
}

void RawServer::serve() {
  while (!stop_) {
    pollfd ready{listener_, POLLIN, 0};
    // The short timeout lets the loop notice stop_ when no client comes.
    if (poll(&ready, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buffer[4096];
    // Searches all that has been gathered, as the blank line may be split over two receives.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, kWaitMs) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Stored before the response goes out, so a client that has its answer finds its head
      // listed. A head cut short is stored too.
      heads_.push_back(head);
    }
    // MSG_NOSIGNAL keeps a client that has already gone from ending the test process with SIGPIPE.
    static_cast<void>(::send(fd, response_.data(), response_.size(), MSG_NOSIGNAL));
    ::shutdown(fd, SHUT_WR);
    // Drain until the client closes, so that our close sends no reset.
    while (true) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 2000) <= 0 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(fd);
  }
}

}  // namespace zebnet::net_test
