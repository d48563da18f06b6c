// One GET request's transfer: what the caller asked for, the state of the
// transfer, the final response head, the peer and the body bytes not read
// yet.  The caller's request object (curl_request.h) and the request's I/O
// thread share it.
//
// Two threads meet here.  The caller (the engine's worker, or a cleanup
// thread) starts, reads and queries the transfer; the I/O thread runs it
// through libcurl's callbacks.  Everything both touch is guarded by one
// mutex, which is never held while the sink is called.  Completions are only
// ever produced here and handed out on the I/O thread (takeCompletion), so a
// request has at most one in flight.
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

#include "net/body_buffer.h"
#include "net/curl_raii.h"
#include "net/head_parser.h"
#include "net/http_client.h"
#include "net/tls_close.h"

namespace zebnet::net::curl {

class IoThread;
class SessionCore;

using SteadyClock = std::chrono::steady_clock;

// Body bytes held per request before the transfer is paused, the level of
// unread bytes below which a paused transfer is resumed, and the most one
// read lends at a time (what the reader writes in one go).
inline constexpr size_t kBodyBufferBytes = 256 * 1024;
inline constexpr size_t kResumeBelowBytes = kBodyBufferBytes / 2;
inline constexpr size_t kMaxReadBytes = 64 * 1024;

class Transfer final : public std::enable_shared_from_this<Transfer> {
 public:
  // Takes a thread of the session for the request's transfers, and gives it
  // back when it is closed (or goes without a close).
  // The last `ownHostLines` of `lines` go only to the target's own origin
  // (RequestSpec::headerLinesOwnHost).
  Transfer(std::shared_ptr<SessionCore> session, Target target, std::vector<std::string> lines,
           EventSink& sink, EasyPtr easy, size_t ownHostLines = 0);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  [[nodiscard]] SessionCore& session() const noexcept { return *session_; }
  [[nodiscard]] IoThread& io() const noexcept { return io_; }
  [[nodiscard]] const Target& target() const noexcept { return target_; }
  // The caller's header lines after the ones every request carries.
  [[nodiscard]] const std::vector<std::string>& lines() const noexcept { return lines_; }
  // How many of the last lines() go to the target's own origin only.
  [[nodiscard]] size_t ownHostLines() const noexcept { return ownHostLines_; }
  // The transfer no longer counts on its thread (once closed: the I/O thread
  // may hold it a moment longer, and the next request should not see it).
  void giveBackThread() noexcept;

  // ---- caller's side ----
  [[nodiscard]] uint32_t send();
  [[nodiscard]] ReadResult read(size_t most = SIZE_MAX);
  [[nodiscard]] const ResponseHead* head() const;
  [[nodiscard]] PeerAddress peer() const;

  // ---- the I/O thread's side ----
  [[nodiscard]] CURL* easy() const noexcept { return easy_.get(); }
  void keepHeaderList(SlistPtr list) noexcept;
  [[nodiscard]] curl_slist* headerList() const noexcept { return headerList_.get(); }
  // The list libcurl is given, and the own-host lines, which are joined to
  // its end while a request goes to the target's own origin (and taken off
  // again for one that a redirect leads elsewhere).
  void keepHeaderLists(SlistPtr list, SlistPtr ownHost) noexcept;
  // A transfer is about to be added to the multi handle.
  void transferStarting(uint32_t receiveTimeoutMs);
  [[nodiscard]] uint32_t receiveTimeoutMs() const noexcept { return receiveTimeoutMs_; }
  // libcurl has a connection and is about to send (again, after a redirect);
  // libcurl builds the request from the header list only after this, so the
  // own-host lines are joined or taken off here.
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
  // The error of the completion waiting to be reported, if one is.
  [[nodiscard]] std::optional<uint32_t> takeCompletion();
  void notify(uint32_t error) const { sink_.completed(error); }

  // I/O thread only: whether the easy handle is in the multi handle, and
  // whether the request has been closed (nothing more is reported).
  bool inMulti = false;
  bool closed = false;
  // Set before the first send: the request takes no connection from the
  // cache but opens its own (a kept core's connections were made for
  // another share key, curl_session.h).
  bool freshConnection = false;

 private:
  enum class Phase { kIdle, kActive, kEnded, kFailed };

  // Marks the head final; false when it is refused (the request has failed).
  [[nodiscard]] bool finishHeadLocked();
  void takePeerLocked();
  // A TLS body that only its connection's end delimited, ended without the
  // peer's close_notify.
  [[nodiscard]] bool cutWithoutCloseNotifyLocked() const;
  void completeLocked(uint32_t error);
  [[nodiscard]] bool haveCredentials() const noexcept { return !target_.user.empty(); }
  // Takes the own-host lines off the end of the list libcurl is given.
  void detachOwnHostLines() noexcept;

  std::shared_ptr<SessionCore> session_;
  IoThread& io_;
  const Target target_;
  const std::vector<std::string> lines_;
  const size_t ownHostLines_;
  EventSink& sink_;
  EasyPtr easy_;
  SlistPtr headerList_;  // I/O thread only, alive while the transfer runs
  // I/O thread only: the own-host lines, and the node of headerList_ they
  // are joined to (null when there are none).
  SlistPtr ownHostList_;
  curl_slist* listTail_ = nullptr;
  std::atomic<bool> threadGivenBack_{false};

  // I/O thread only.
  SteadyClock::time_point lastByte_{};
  uint32_t receiveTimeoutMs_ = 0;

  mutable std::mutex mutex_;
  Phase phase_ = Phase::kIdle;
  bool sendPending_ = false;
  bool readPending_ = false;
  bool requestOut_ = false;
  SteadyClock::time_point pendingSince_{};
  uint32_t error_ = 0;
  HeadParser parser_;
  // The close_notify flag of the TLS connection the body is read from (null:
  // not TLS), taken at the body's first bytes (net/tls_close.h).
  CloseNotifyFlag closeNotify_;
  bool tlsChecked_ = false;
  bool headFinal_ = false;
  bool headTaken_ = false;  // the final head was accepted into head_
  ResponseHead head_;
  PeerAddress peer_;
  BodyBuffer body_{kBodyBufferBytes, kMaxReadBytes};
  bool paused_ = false;
  bool resumeRequested_ = false;
  std::optional<uint32_t> completion_;
};

}  // namespace zebnet::net::curl
