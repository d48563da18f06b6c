// Driving the typed client from a test the way the engine will: a session,
// and one Sink per request that counts its completions and sets an event on
// each; plus a one-connection-at-a-time raw server for what the test server
// cannot show (the request's exact bytes, an IPv6 peer).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/curl_client.h"
#include "net/http_client.h"
#include "platform/event.h"

namespace zebnet::net_test {

inline constexpr char kDefaultAgent[] =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)";
// Long enough for a sanitizer build on a busy machine; a hang shows up as a
// failure well before the test runner's own limit.
inline constexpr uint32_t kWaitMs = 20000;

class Sink final : public net::EventSink {
 public:
  Sink();
  void completed(uint32_t error) override;
  // The next completion's error (consuming the event), or nothing within ms.
  [[nodiscard]] std::optional<uint32_t> wait(uint32_t ms = kWaitMs);

  std::unique_ptr<platform::Event> event;
  std::atomic<int> completions{0};
  std::atomic<bool> closeReturned{false};
  std::atomic<int> afterClose{0};  // completions after close() returned
  std::mutex mutex;
  std::vector<uint32_t> errors;
  std::vector<std::thread::id> threads;  // the thread of every completion
};

struct Body {
  std::string bytes;
  bool ended = false;
  uint32_t error = 0;  // the error that ended it instead (0: none)
  size_t views = 0;
  size_t largestView = 0;
};

class Harness {
 public:
  explicit Harness(const std::string& agent = kDefaultAgent, uint32_t receiveTimeoutMs = 60000);
  explicit Harness(const net::SessionSettings& settings);

  net::curl::CurlClient client;
  std::unique_ptr<net::Session> session;

  // The target of url, parsed as the job start parses it.
  [[nodiscard]] static net::Target target(const std::string& url);
  [[nodiscard]] static net::Target local(uint16_t port, const std::string& path,
                                         bool secure = false);
  [[nodiscard]] std::unique_ptr<net::Request> open(const net::Target& target, net::EventSink& sink,
                                                   const net::RequestSpec& spec = {});
  // Sends and waits for the completion's error (nullopt: none came).
  [[nodiscard]] static std::optional<uint32_t> send(net::Request& request, Sink& sink);
  // Reads until the end, an error or `limit` bytes.
  [[nodiscard]] static Body readAll(net::Request& request, Sink& sink, size_t limit = SIZE_MAX);
  // Reads until a read is pending; false when the body ended (or failed) first.
  [[nodiscard]] static bool readUntilPending(net::Request& request);
  // Closes and marks the sink: nothing may follow.
  static void close(net::Request& request, Sink& sink);
};

// Sets the process-wide per-server limit for the sessions opened while it
// lives (a session takes the value at open) and restores it after.
class ConnectionLimit {
 public:
  explicit ConnectionLimit(uint32_t limit);
  ~ConnectionLimit();
  ConnectionLimit(const ConnectionLimit&) = delete;
  ConnectionLimit& operator=(const ConnectionLimit&) = delete;

 private:
  net::curl::CurlClient client_;
  uint32_t saved_ = 2;
};

// Accepts connections one after the other on the loopback address of
// `family`, keeps each request head's bytes, answers every one with
// `response` and closes.
class RawServer {
 public:
  RawServer(int family, std::string response);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] bool listening() const noexcept { return listener_ >= 0; }
  [[nodiscard]] uint16_t port() const noexcept { return port_; }
  [[nodiscard]] std::vector<std::string> heads();

 private:
  void serve();

  int listener_ = -1;
  uint16_t port_ = 0;
  std::string response_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace zebnet::net_test
