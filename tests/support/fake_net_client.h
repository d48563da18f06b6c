// FakeNetClient: a scripted stand-in for the typed HTTP client, for engine
// unit tests.  The client parses heads, so a script hands over a parsed head
// (net::ResponseHead) and a body, and says how the body arrives.
//
// Every sent request is answered by a handler the test chooses.  Completions
// are delivered deterministically:
//
//   - automatic mode (the default): the sink is called synchronously, inside
//     the send() or read() that caused the completion, before it returns;
//   - manual mode: completions are queued, and the test releases them one at
//     a time with deliverNext(), so it can interleave them with other work.
//
// Closing a request (or letting it go) drops its queued completions: its
// sink is never called afterwards.  As with the real client, head() gives
// the head only once the send's completion has gone out.
//
// Reads: a read with data available lends up to maxView bytes of the body in
// place (a readUpTo no more than it asks for); with nothing available it
// makes the next `chunk` bytes available, returns pending and delivers one
// completion; once the whole body has been read it gives the end (or
// readError, or stays pending for good with stallAfterBody).
//
// All state is guarded by one mutex, so a worker thread and the test thread
// may both use the client; sinks and the handler run without it held.  The
// client outlives the sessions and requests it hands out.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace zebnet::testing {

// How one request is answered.
struct FakeNetResponse {
  uint32_t syncSendError = 0;  // send() itself fails with this (no completion)
  uint32_t sendError = 0;      // the send's completion carries this
  net::ResponseHead head{.status = 200};
  std::string body{};
  size_t initial = 0;                // body bytes available when the send completes
  size_t chunk = 8192;               // bytes made available per read completion (0: all)
  uint32_t readError = 0;            // after the body, reads fail with this
  bool stallAfterBody = false;       // after the body, reads stay pending, no completion comes
  net::PeerAddress peer{EBADF, {}};  // what peer() reports once the head is in
  bool silent = false;  // the send goes out and never completes: a server that never answers
};

// One request as the engine opened it.
struct FakeNetRequest {
  int seq = 0;  // 0-based, in the order the requests were opened
  net::Target target{};
  net::RequestSpec spec{};
  bool sent = false;    // send() was called and did not fail at once
  bool closed = false;  // closed, or let go
  // The value of the first of the spec's header lines called name ("" if none).
  [[nodiscard]] std::string header(const std::string& name) const;
};

class FakeNetClient final : public net::HttpClient {
 public:
  using Handler = std::function<FakeNetResponse(const FakeNetRequest&)>;
  // 0 lets the open through; anything else is the error it fails with.
  using OpenRule = std::function<uint32_t(const FakeNetRequest&)>;

  FakeNetClient();
  ~FakeNetClient() override;
  FakeNetClient(const FakeNetClient&) = delete;
  FakeNetClient& operator=(const FakeNetClient&) = delete;

  // ---- scripting ----
  void setHandler(Handler handler);  // default: 200, no fields, empty body
  void respondAlways(const FakeNetResponse& response);
  void failOpens(OpenRule rule);  // tried on every open, after earlier rules
  void setSessionError(uint32_t error);
  void setSetMaxConnsError(uint32_t error);
  void setMaxView(size_t bytes);  // the most one read lends (default 64 KiB)
  void setManual(bool manual);
  // Delivers the oldest queued completion; false when none is queued.
  bool deliverNext();
  [[nodiscard]] size_t queuedCompletions() const;

  // ---- observation ----
  [[nodiscard]] std::vector<FakeNetRequest> requests() const;
  [[nodiscard]] FakeNetRequest request(size_t seq) const;
  [[nodiscard]] size_t requestCount() const;
  [[nodiscard]] int sendCount() const;
  [[nodiscard]] int readCount() const;
  [[nodiscard]] int openRequests() const;  // opened and not yet closed
  [[nodiscard]] int openSessions() const;
  [[nodiscard]] int badCloses() const;  // close() of a request already closed
  [[nodiscard]] std::vector<net::SessionSettings> sessions() const;  // every one opened
  [[nodiscard]] std::vector<uint32_t> maxConnsSets() const;

  // ---- net::HttpClient ----
  [[nodiscard]] uint32_t maxConnsPerServer() const override;
  [[nodiscard]] uint32_t setMaxConnsPerServer(uint32_t value) override;
  [[nodiscard]] net::SessionResult openSession(const net::SessionSettings& settings) override;

 private:
  class FakeSession;
  class FakeRequest;
  struct State {
    int session = 0;
    net::EventSink* sink = nullptr;
    bool open = true;
    bool answered = false;
    bool headIn = false;  // head() gives the head: the send's completion went out
    FakeNetResponse response{};
    size_t available = 0;  // body bytes made available so far
    size_t readPos = 0;    // body bytes lent so far
  };
  struct Delivery {
    int seq = 0;
    net::EventSink* sink = nullptr;
    uint32_t error = 0;
    bool headIn = false;  // the completion of a send that brought the head
  };

  template <typename F>
  auto locked(F f) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return f();
  }
  [[nodiscard]] net::OpenResult open(int session, const net::Target& target,
                                     const net::RequestSpec& spec, net::EventSink& sink);
  void closeSession(int session);
  [[nodiscard]] uint32_t send(int seq);
  [[nodiscard]] net::ReadResult read(int seq, size_t most);
  [[nodiscard]] const net::ResponseHead* head(int seq) const;
  [[nodiscard]] net::PeerAddress peer(int seq) const;
  void close(int seq, bool explicitly);
  // Queues the completion in manual mode; else returns it to be delivered.
  [[nodiscard]] std::vector<Delivery> completeLocked(int seq, uint32_t error, bool headIn);
  static void deliver(const std::vector<Delivery>& deliveries);

  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<OpenRule> openRules_;
  std::vector<FakeNetRequest> log_;
  std::map<int, State> states_;  // by seq; nodes stay put, so lent views do too
  std::deque<Delivery> queue_;
  bool manual_ = false;
  size_t maxView_ = 64 * 1024;
  uint32_t maxConns_ = 2;
  uint32_t setMaxConnsError_ = 0;
  std::vector<uint32_t> maxConnsSets_;
  uint32_t sessionError_ = 0;
  std::vector<net::SessionSettings> sessions_;
  int openSessions_ = 0;
  int sends_ = 0;
  int reads_ = 0;
  int badCloses_ = 0;
};

}  // namespace zebnet::testing
