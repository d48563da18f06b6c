// Driving the real client from a test the way the engine does: a session with
// a status callback, one Probe per request (its address is the request's
// context value) holding an auto-reset Event that the callback sets on every
// completion and one it sets on the closing notice.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl_client.h"
#include "platform/event.h"
#include "platform/http_client.h"

namespace zebnet::client_test {

inline constexpr char kDefaultAgent[] =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)";
// Long enough for a sanitizer build on a busy machine; a hang shows up as a
// failure well before the test runner's own limit.
inline constexpr uint32_t kWaitMs = 20000;

class Probe {
 public:
  Probe();
  [[nodiscard]] uintptr_t context() { return reinterpret_cast<uintptr_t>(this); }

  // The next completion (consuming the event), or nothing within ms.
  [[nodiscard]] std::optional<platform::InternetAsyncResult> waitCompletion(uint32_t ms = kWaitMs);
  // Whether the closing notice came within ms.
  [[nodiscard]] bool waitClosing(uint32_t ms = kWaitMs);

  std::unique_ptr<platform::Event> completed;
  std::unique_ptr<platform::Event> closing;
  std::atomic<int> completions{0};
  std::atomic<int> closings{0};
  std::atomic<int> afterClosing{0};  // any callback after the closing notice
  std::atomic<bool> closeReturned{false};
  std::atomic<int> afterCloseReturned{0};  // any callback after InternetCloseHandle returned

  std::mutex mutex;
  std::vector<platform::InternetAsyncResult> results;
  std::vector<std::thread::id> callbackThreads;  // the thread of every callback, in order
};

// The status callback of every harness session.
void probeCallback(platform::HINTERNET handle, uintptr_t context, uint32_t status, void* info,
                   uint32_t infoLength);

struct Body {
  std::string bytes;
  bool ended = false;  // true with 0
  uint32_t error = 0;  // the error that ended it instead (0: none)
};

class Harness {
 public:
  explicit Harness(const char* agent = kDefaultAgent);
  ~Harness();

  platform::curl::CurlClient client;
  platform::HINTERNET session = nullptr;

  [[nodiscard]] platform::HINTERNET connect(uint16_t port, bool secure = false,
                                            const char* host = "127.0.0.1");
  // A GET as the engine opens it.
  [[nodiscard]] platform::HINTERNET open(platform::HINTERNET connect, const std::string& object,
                                         Probe& probe);
  // Sends and waits for the completion (nullopt: none came).
  [[nodiscard]] std::optional<platform::InternetAsyncResult> send(platform::HINTERNET request,
                                                                  Probe& probe);
  // No-wait reads of 8192 bytes until the end, an error or `limit` bytes.
  [[nodiscard]] Body readAll(platform::HINTERNET request, Probe& probe, size_t limit = SIZE_MAX);
  // Reads until the first 997, so that a read is pending; false when the body
  // ended (or failed) first.
  [[nodiscard]] bool readUntilPending(platform::HINTERNET request, Probe& probe);
  // Closes, marks the probe, and checks the closing notice came first.
  void close(platform::HINTERNET request, Probe& probe);
};

}  // namespace zebnet::client_test
