// One GET request: what the caller asked for, the state of its transfer, the
// final response head and the body bytes not read yet.
//
// Two threads meet here.  The caller (the engine's worker, or a cleanup
// thread) builds the request, starts it, reads and queries it; the request's
// I/O thread runs the transfer through libcurl's callbacks.  Everything both
// touch is guarded by one mutex, which is never held while the status
// callback runs.  Completions are only ever produced here and handed out on
// the I/O thread (takeCompletion), so a request has at most one in flight.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/curl_body_buffer.h"
#include "platform/curl_handles.h"
#include "platform/curl_raii.h"
#include "platform/curl_response_headers.h"
#include "platform/http_client.h"

namespace zebnet::platform::curl {

class IoThread;

using SteadyClock = std::chrono::steady_clock;

// Body bytes held per request before the transfer is paused, and the level
// below which a paused transfer is resumed.
inline constexpr size_t kBodyBufferBytes = 256 * 1024;
inline constexpr size_t kResumeBelowBytes = kBodyBufferBytes / 2;

// A call that does not fit the request's state (reading before the response
// has come, adding headers while the transfer runs).
inline constexpr uint32_t kErrorIncorrectHandleState = 12019;
// A header query for an information level this client does not offer.
inline constexpr uint32_t kErrorInvalidQueryRequest = 12154;

struct RequestParams {
  Target target;
  std::string objectName;  // path and extra information, as the caller gave it
  std::string accept;      // the Accept value
  std::string referrer;    // empty: none
  uint32_t flags = 0;
  uintptr_t context = 0;
};

class Request final : public HandleObject, public std::enable_shared_from_this<Request> {
 public:
  // Takes a thread of the session for the request's transfers, and gives it
  // back when it is closed (or goes without a close).
  Request(std::shared_ptr<Session> session, RequestParams params, EasyPtr easy);
  ~Request() override;

  [[nodiscard]] const Session* owner() const noexcept override { return session_.get(); }
  [[nodiscard]] Session& session() const noexcept { return *session_; }
  [[nodiscard]] IoThread& io() const noexcept { return io_; }
  [[nodiscard]] const RequestParams& params() const noexcept { return params_; }
  // The request no longer counts on its thread (once closed: the I/O thread
  // may hold it a moment longer, and the next request should not see it).
  void giveBackThread() noexcept;

  // ---- caller's side; each returns false with the error in GetLastError() ----
  [[nodiscard]] bool addHeaderLines(std::string_view text);
  // Resets the request for a transfer and hands it to the I/O thread.
  [[nodiscard]] bool send();
  [[nodiscard]] bool read(char* out, uint32_t room, uint32_t* delivered);
  [[nodiscard]] bool queryInfo(uint32_t level, void* buffer, uint32_t* length, uint32_t* index);
  [[nodiscard]] bool querySocket(void* buffer, uint32_t* length);

  // ---- the I/O thread's side ----
  [[nodiscard]] CURL* easy() const noexcept { return easy_.get(); }
  [[nodiscard]] std::vector<std::string> headerLines() const;
  void keepHeaderList(SlistPtr list) noexcept { headerList_ = std::move(list); }
  // A transfer is about to be added to the multi handle.
  void transferStarting(uint32_t receiveTimeoutMs);
  [[nodiscard]] uint32_t receiveTimeoutMs() const noexcept { return receiveTimeoutMs_; }
  // libcurl has a connection and is about to send (again, after a redirect).
  void requestGoingOut();
  size_t headerData(const char* data, size_t size);
  size_t bodyData(const char* data, size_t size);
  void transferDone(CURLcode code);
  // Ends the transfer with error (time-out, a failed start).
  void fail(uint32_t error);
  // Whether the receive time-out has run out; and when it will next.
  [[nodiscard]] bool receiveTimedOut(SteadyClock::time_point now);
  [[nodiscard]] std::optional<SteadyClock::time_point> receiveDeadline();
  // Clears the pause after the reader asked for more; true when the transfer
  // is still in the multi handle and should be unpaused.
  [[nodiscard]] bool takeResume();
  [[nodiscard]] std::optional<InternetAsyncResult> takeCompletion();
  // Calls the session's status callback for this request.
  void notify(uint32_t status, void* info, uint32_t infoLength) const;

  // I/O thread only: whether the easy handle is in the multi handle, and
  // whether the request has been closed (nothing more is reported).
  bool inMulti = false;
  bool closed = false;

 private:
  enum class Phase { kIdle, kActive, kEnded, kFailed };

  // Marks the head final; false when it is refused (the request has failed).
  [[nodiscard]] bool finishHeadLocked();
  void completeLocked(bool ok, uint32_t error);
  [[nodiscard]] bool haveCredentials() const noexcept { return !params_.target.user.empty(); }

  std::shared_ptr<Session> session_;
  IoThread& io_;
  const RequestParams params_;
  EasyPtr easy_;
  SlistPtr headerList_;  // I/O thread only, alive while the transfer runs
  std::atomic<bool> threadGivenBack_{false};

  // I/O thread only.
  SteadyClock::time_point lastByte_{};
  uint32_t receiveTimeoutMs_ = 0;

  mutable std::mutex mutex_;
  std::vector<std::string> extraLines_;
  Phase phase_ = Phase::kIdle;
  bool sendPending_ = false;
  bool readPending_ = false;
  bool requestOut_ = false;
  SteadyClock::time_point pendingSince_{};
  uint32_t error_ = 0;
  ResponseHeaders head_;
  bool headFinal_ = false;
  BodyBuffer body_{kBodyBufferBytes};
  bool paused_ = false;
  bool resumeRequested_ = false;
  InternetDiagnosticSocketInfo socket_{};
  std::optional<InternetAsyncResult> completion_;
};

}  // namespace zebnet::platform::curl
