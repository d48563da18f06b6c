// FakeHttpClient: a scripted, single-threaded stand-in for the asynchronous
// HTTP client, for engine unit tests.
//
// Every sent request is answered by a handler the test chooses; the answer
// (FakeResponse) fixes the completion of the send, the status, the headers,
// the body and how it arrives.  Completions are delivered deterministically:
//
//   - automatic mode (the default): a completion is delivered by calling the
//     session's status callback synchronously, inside the client call that
//     caused it, before that call returns (HttpSendRequestA and a read that
//     finds nothing buffered both return false with 997 afterwards);
//   - manual mode: completions are queued, and the test releases them one at
//     a time with deliverNext(), so it can interleave them with other work.
//
// Closing a request always reports the closing notice (status 70)
// synchronously, in both modes, and drops the request's queued completions:
// no callback for a closed request follows.
//
// Reads: a read with data buffered copies up to the caller's room and
// returns true; with nothing buffered it makes the next `chunk` bytes of the
// body available, returns false/997 and delivers one completion; once the
// whole body has been read it returns true with 0 bytes (or false with
// readError, or stays pending for good with stallAfterBody).
//
// Failures can be injected into the calls that build sessions and requests
// (failOn), the process-wide connection limit has a settable value, and the
// open-handle counts prove that a cleanup closed everything.
//
// All state is guarded by one mutex, so a worker thread and the test thread
// may both use the client; callbacks and the handler run without it held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_client.h"

namespace zebnet::testing {

// How one request is answered.
struct FakeResponse {
  uint32_t sendError = 0;         // the send's completion fails with this (result 0)
  uint32_t syncSendError = 0;     // HttpSendRequestA itself returns false with this (not 997)
  uint32_t statusQueryError = 0;  // the status query fails with this
  uint32_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // name, value
  std::string body{};
  size_t initial = 0;                // bytes of the body already buffered when the send completes
  size_t chunk = 8192;               // bytes made available per read completion
  uint32_t readError = 0;            // after the body, the read fails with this
  bool stallAfterBody = false;       // after the body, reads stay pending and no completion comes
  uintptr_t socket = ~uintptr_t{0};  // what option 67 reports as the request's socket
};

// One request as the engine built it, logged from HttpOpenRequestA on.
struct FakeRequest {
  int seq = 0;  // 0-based, in the order the requests were opened
  platform::HINTERNET handle = nullptr;
  // From the connect handle.
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  uint32_t service = 0;
  uint32_t connectFlags = 0;
  bool secure = false;  // connectFlags carries kFlagSecure
  // From HttpOpenRequestA.
  std::string verb;
  std::string objectName;
  std::string version;
  std::string referrer;  // empty when none
  std::vector<std::string> acceptTypes;
  uint32_t flags = 0;
  uintptr_t context = 0;
  // Each HttpAddRequestHeadersA text exactly as passed (CR LF included), in order.
  std::vector<std::string> headers;
  std::vector<uint32_t> headerModifiers;
  bool sent = false;    // HttpSendRequestA was called and did not fail at once
  bool closed = false;  // InternetCloseHandle was called on it
};

// The calls into which failures can be injected.
enum class FakeOp {
  kOpen,         // InternetOpenA
  kSetCallback,  // InternetSetStatusCallback
  kSetOption,    // InternetSetOptionA
  kQueryOption,  // InternetQueryOptionA (option 67)
  kConnect,      // InternetConnectA
  kOpenRequest,  // HttpOpenRequestA
  kAddHeaders,   // HttpAddRequestHeadersA
};

// What a failure rule sees of a call.
struct FakeCall {
  int index = 0;     // 0-based count of earlier calls of the same operation
  std::string host;  // the server concerned (empty for session calls)
  std::string text;  // the object name, the header text, or the agent
};

class FakeHttpClient final : public platform::HttpClient {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  // Returns 0 to let the call through, or the error code it fails with.
  using FailRule = std::function<uint32_t(const FakeCall&)>;

  FakeHttpClient();
  ~FakeHttpClient() override;
  FakeHttpClient(const FakeHttpClient&) = delete;
  FakeHttpClient& operator=(const FakeHttpClient&) = delete;

  // ---- scripting ----
  // The handler answers each request when it is sent (default: 200, no
  // headers, empty body).
  void setHandler(Handler handler);
  // Shorthand: every request gets this answer.
  void respondAlways(const FakeResponse& response);
  // Adds a failure rule for an operation; rules are tried in the order added.
  void failOn(FakeOp op, FailRule rule);
  // The n-th call (0-based) of op fails with error.
  void failNth(FakeOp op, int n, uint32_t error);
  // Every call of op concerning host fails with error.
  void failHost(FakeOp op, const std::string& host, uint32_t error);
  // Manual mode: completions are queued until deliverNext().
  void setManual(bool manual);
  // Delivers the oldest queued completion; false when none is queued.
  bool deliverNext();
  [[nodiscard]] size_t queuedCompletions() const;

  // The process-wide connection limit and failure switches (0 = succeeds).
  void setMaxConns(uint32_t value);
  [[nodiscard]] uint32_t maxConns() const;
  void setQueryMaxConnsError(uint32_t error);
  void setSetMaxConnsError(uint32_t error);
  [[nodiscard]] std::vector<uint32_t> maxConnsSets() const;  // every value set, in order

  void setAttemptConnectResult(uint32_t result);
  void setDialogResult(uint32_t result);  // default 1223 (cancelled)
  [[nodiscard]] int dialogCalls() const;
  [[nodiscard]] std::vector<uint32_t> postedMessages() const;

  // ---- observation ----
  [[nodiscard]] std::vector<FakeRequest> requests() const;  // every request opened
  [[nodiscard]] size_t requestCount() const;
  [[nodiscard]] FakeRequest request(size_t seq) const;
  [[nodiscard]] int callCount(FakeOp op) const;
  [[nodiscard]] int sendCount() const;
  [[nodiscard]] int readCount() const;
  [[nodiscard]] std::vector<std::pair<uint32_t, uint32_t>> sessionOptions() const;
  [[nodiscard]] std::string lastAgent() const;
  [[nodiscard]] uint32_t lastOpenFlags() const;
  // Handles opened and not yet closed.
  [[nodiscard]] int openHandles() const;
  [[nodiscard]] int openSessions() const;
  [[nodiscard]] int openConnects() const;
  [[nodiscard]] int openRequests() const;
  // Closes of a handle that was not open (unknown or closed twice).
  [[nodiscard]] int badCloses() const;

  // ---- platform::HttpClient ----
  bool QueryMaxConnsPerServer(uint32_t* value) override;
  bool SetMaxConnsPerServer(uint32_t value) override;
  uint32_t InternetAttemptConnect(uint32_t reserved) override;
  platform::HINTERNET InternetOpenA(const char* agent, uint32_t accessType, const char* proxy,
                                    const char* bypass, uint32_t flags) override;
  bool InternetSetStatusCallback(platform::HINTERNET session,
                                 platform::InternetStatusCallback callback) override;
  bool InternetSetOptionA(platform::HINTERNET handle, uint32_t option, uint32_t value) override;
  bool InternetQueryOptionA(platform::HINTERNET handle, uint32_t option, void* buffer,
                            uint32_t* length) override;
  platform::HINTERNET InternetConnectA(platform::HINTERNET session, const char* host, uint16_t port,
                                       const char* user, const char* password, uint32_t service,
                                       uint32_t flags, uintptr_t context) override;
  platform::HINTERNET HttpOpenRequestA(platform::HINTERNET connect, const char* verb,
                                       const char* objectName, const char* version,
                                       const char* referrer, const char* const* acceptTypes,
                                       uint32_t flags, uintptr_t context) override;
  bool HttpAddRequestHeadersA(platform::HINTERNET request, const char* headers, int32_t length,
                              uint32_t modifiers) override;
  bool HttpSendRequestA(platform::HINTERNET request, const char* headers, uint32_t headersLength,
                        const void* optional, uint32_t optionalLength) override;
  bool HttpQueryInfoA(platform::HINTERNET request, uint32_t infoLevel, void* buffer,
                      uint32_t* bufferLength, uint32_t* index) override;
  bool InternetReadFileExA(platform::HINTERNET request, platform::InternetBuffersA* buffers,
                           uint32_t flags, uintptr_t context) override;
  bool InternetCloseHandle(platform::HINTERNET handle) override;
  uint32_t InternetErrorDlg(void* ownerWindow, platform::HINTERNET request, uint32_t error,
                            uint32_t flags, void** data) override;
  bool PostThreadMessageA(uint32_t threadId, uint32_t message) override;

 private:
  enum class Kind { kSession, kConnect, kRequest };
  struct Handle {
    Kind kind = Kind::kSession;
    uintptr_t parent = 0;  // session of a connect, connect of a request
    bool open = true;
    platform::InternetStatusCallback callback = nullptr;  // sessions
    // Connects.
    std::string host;
    uint16_t port = 0;
    std::string user, password;
    uint32_t service = 0, flags = 0;
    // Requests.
    size_t seq = 0;
    bool answered = false;
    FakeResponse response;
    size_t available = 0;  // body bytes made available so far
    size_t readPos = 0;    // body bytes handed out so far
  };
  // A callback invocation, made after the lock is released.
  struct Delivery {
    platform::InternetStatusCallback callback = nullptr;
    uintptr_t handle = 0;
    uintptr_t context = 0;
    uint32_t status = 0;
    platform::InternetAsyncResult result{};
  };

  uintptr_t newHandle(Kind kind, uintptr_t parent);
  Handle* find(uintptr_t id, Kind kind);
  uint32_t injectedError(FakeOp op, const std::string& host, const std::string& text);
  // Builds the completion of a request; queued in manual mode, else returned
  // for the caller to deliver.
  std::vector<Delivery> complete(uintptr_t id, uint32_t error);
  platform::InternetStatusCallback callbackOf(const Handle& request);
  static void deliver(const std::vector<Delivery>& deliveries);
  int countOpen(Kind kind) const;

  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<std::pair<FakeOp, FailRule>> rules_;
  std::map<FakeOp, int> calls_;
  std::map<uintptr_t, Handle> handles_;
  uintptr_t nextId_ = 1;
  std::vector<FakeRequest> log_;
  bool manual_ = false;
  std::deque<Delivery> queue_;
  uint32_t maxConns_ = 2;
  uint32_t queryMaxConnsError_ = 0;
  uint32_t setMaxConnsError_ = 0;
  std::vector<uint32_t> maxConnsSets_;
  uint32_t attemptConnectResult_ = 0;
  uint32_t dialogResult_ = 1223;
  int dialogCalls_ = 0;
  std::vector<uint32_t> posted_;
  int sends_ = 0;
  int reads_ = 0;
  int badCloses_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> sessionOptions_;
  std::string lastAgent_;
  uint32_t lastOpenFlags_ = 0;
};

// The value of a header line that the engine added ("Name: value\r\n"), or
// empty when the request carries no such line.
[[nodiscard]] std::string addedHeader(const FakeRequest& request, const std::string& name);

}  // namespace zebnet::testing
