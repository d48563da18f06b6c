#include "platform/curl_request.h"

#include <algorithm>
#include <cstring>

#include "platform/curl_errors.h"
#include "platform/curl_io_thread.h"
#include "platform/curl_session.h"
#include "platform/last_error.h"

namespace zebnet::platform::curl {
namespace {

bool refuse(uint32_t error) {
  SetLastError(error);
  return false;
}

// The response fields a caller can ask for by information level.
const char* fieldForLevel(uint32_t level) {
  switch (level) {
    case kQueryContentLength:
      return "Content-Length";
    case kQueryAcceptRanges:
      return "Accept-Ranges";
    case kQueryContentRange:
      return "Content-Range";
    default:
      return nullptr;
  }
}

}  // namespace

Request::Request(std::shared_ptr<Session> session, RequestParams params, EasyPtr easy)
    : HandleObject(HandleKind::kRequest),
      session_(std::move(session)),
      io_(session_->assignThread(params.target)),
      params_(std::move(params)),
      easy_(std::move(easy)) {}

Request::~Request() { giveBackThread(); }

void Request::giveBackThread() noexcept {
  if (!threadGivenBack_.exchange(true)) session_->releaseThread(io_, params_.target);
}

// ---- caller's side --------------------------------------------------------

bool Request::addHeaderLines(std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (phase_ == Phase::kActive) return refuse(kErrorIncorrectHandleState);
  // One or more lines, each ended by CR LF; a bare CR or LF ends a line too.
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) extraLines_.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

bool Request::send() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (phase_ == Phase::kActive) return refuse(kErrorIncorrectHandleState);
    phase_ = Phase::kActive;
    sendPending_ = true;
    readPending_ = false;
    requestOut_ = false;
    error_ = 0;
    head_.clear();
    headFinal_ = false;
    body_.clear();
    paused_ = false;
    resumeRequested_ = false;
    socket_ = InternetDiagnosticSocketInfo{};
    completion_.reset();
  }
  io_.start(shared_from_this());
  return true;
}

bool Request::read(char* out, uint32_t room, uint32_t* delivered) {
  *delivered = 0;
  bool wake = false;
  bool pending = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (phase_ == Phase::kIdle || sendPending_) return refuse(kErrorIncorrectHandleState);
    const size_t n = body_.take(out, room);
    *delivered = static_cast<uint32_t>(n);
    if (n == 0 && phase_ == Phase::kFailed) return refuse(error_);
    if (n == 0 && phase_ == Phase::kActive) {
      // Nothing here yet: one completion follows when data, the end or an
      // error arrives.
      readPending_ = true;
      pendingSince_ = SteadyClock::now();
      pending = true;
    }
    // (kEnded with an empty buffer gives true with 0: the end of the body.)
    if (paused_ && !resumeRequested_ && body_.size() < kResumeBelowBytes) {
      resumeRequested_ = true;
      wake = true;
    }
  }
  if (wake) io_.resume(shared_from_this());
  if (pending) return refuse(kErrorIoPending);
  return true;
}

bool Request::queryInfo(uint32_t level, void* buffer, uint32_t* length, uint32_t* index) {
  const bool asNumber = (level & kQueryFlagNumber) != 0;
  const uint32_t what = level & 0xFFFF;
  std::string value;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!headFinal_) return refuse(kErrorIncorrectHandleState);
    if (what == kQueryStatusCode) {
      value = std::to_string(head_.status());
    } else {
      const char* field = fieldForLevel(what);
      if (field == nullptr) return refuse(kErrorInvalidQueryRequest);
      if (!head_.find(field, index != nullptr ? *index : 0, value)) {
        return refuse(kErrorHeaderNotFound);
      }
    }
  }
  if (asNumber) {
    if (buffer == nullptr || *length < sizeof(uint32_t)) {
      *length = sizeof(uint32_t);
      return refuse(kErrorInsufficientBuffer);
    }
    uint32_t number = 0;
    size_t i = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
      number = number * 10 + static_cast<uint32_t>(value[i] - '0');
      ++i;
    }
    if (i == 0) return refuse(kErrorInvalidServerResponse);
    std::memcpy(buffer, &number, sizeof number);
    *length = sizeof number;
  } else {
    const size_t needed = value.size() + 1;
    if (buffer == nullptr || *length < needed) {
      *length = static_cast<uint32_t>(needed);
      return refuse(kErrorInsufficientBuffer);
    }
    std::memcpy(buffer, value.c_str(), needed);
    *length = static_cast<uint32_t>(value.size());
  }
  if (index != nullptr) ++*index;
  return true;
}

bool Request::querySocket(void* buffer, uint32_t* length) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!headFinal_) return refuse(kErrorIncorrectHandleState);
  if (buffer == nullptr || *length < sizeof socket_) {
    *length = sizeof socket_;
    return refuse(kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, &socket_, sizeof socket_);
  *length = sizeof socket_;
  return true;
}

// ---- the I/O thread's side ------------------------------------------------

std::vector<std::string> Request::headerLines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return extraLines_;
}

void Request::transferStarting(uint32_t receiveTimeoutMs) {
  lastByte_ = SteadyClock::now();
  receiveTimeoutMs_ = receiveTimeoutMs;
}

void Request::requestGoingOut() {
  std::lock_guard<std::mutex> guard(mutex_);
  requestOut_ = true;
  if (sendPending_) pendingSince_ = SteadyClock::now();
}

size_t Request::headerData(const char* data, size_t size) {
  lastByte_ = SteadyClock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  if (headFinal_) return size;  // trailers of a chunked body
  if (head_.add(std::string_view(data, size)) == ResponseHeaders::Line::kEnd &&
      !head_.mayBeSuperseded(haveCredentials()) && !finishHeadLocked()) {
    return 0;  // libcurl ends the transfer with a write error
  }
  return size;
}

size_t Request::bodyData(const char* data, size_t size) {
  lastByte_ = SteadyClock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  // libcurl passes on the body of the final response only, so a head that
  // might have been superseded is final once its body starts.
  if (!headFinal_ && !finishHeadLocked()) return 0;
  if (!body_.accepts(size)) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!body_.append(data, size)) {
    phase_ = Phase::kFailed;
    error_ = kErrorOutOfMemory;
    completeLocked(false, error_);
    return 0;  // libcurl ends the transfer with a write error
  }
  if (readPending_) completeLocked(true, 0);
  return size;
}

void Request::transferDone(CURLcode code) {
  FailureFacts facts;
  long value = 0;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &value) == CURLE_OK) {
    facts.tlsVerifyResult = value;
  }
  if (curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &value) == CURLE_OK) {
    facts.osErrno = value;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  if (phase_ != Phase::kActive) return;  // already failed in a callback
  const bool bodyEnded = endsBody(code, head_.chunked());
  if (bodyEnded && (headFinal_ || head_.complete())) {
    if (!headFinal_ && !finishHeadLocked()) return;
    phase_ = Phase::kEnded;
    completeLocked(true, 0);
    return;
  }
  facts.followingRedirect = head_.complete() && head_.isRedirect();
  facts.readingHead = head_.started() && !head_.complete();
  // A transfer that libcurl calls fine but that never produced a whole
  // response head (a status line and then the end of the connection).
  error_ = bodyEnded ? kErrorInvalidServerResponse : mapTransferError(code, facts);
  phase_ = Phase::kFailed;
  completeLocked(false, error_);
}

void Request::fail(uint32_t error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (phase_ != Phase::kActive) return;
  phase_ = Phase::kFailed;
  error_ = error;
  completeLocked(false, error);
}

bool Request::receiveTimedOut(SteadyClock::time_point now) {
  const auto deadline = receiveDeadline();
  return deadline && now >= *deadline;
}

std::optional<SteadyClock::time_point> Request::receiveDeadline() {
  if (receiveTimeoutMs_ == 0) return std::nullopt;
  std::lock_guard<std::mutex> guard(mutex_);
  if (phase_ != Phase::kActive) return std::nullopt;
  // The clock runs only while the caller waits for something: a send whose
  // request is out (connecting has a time-out of its own), or a read.
  if (!(sendPending_ && requestOut_) && !readPending_) return std::nullopt;
  return std::max(pendingSince_, lastByte_) + std::chrono::milliseconds(receiveTimeoutMs_);
}

bool Request::takeResume() {
  std::lock_guard<std::mutex> guard(mutex_);
  const bool wasPaused = paused_;
  paused_ = false;
  resumeRequested_ = false;
  return wasPaused && inMulti;
}

std::optional<InternetAsyncResult> Request::takeCompletion() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::optional<InternetAsyncResult> result = completion_;
  completion_.reset();
  return result;
}

void Request::notify(uint32_t status, void* info, uint32_t infoLength) const {
  session_->notify(handle(), params_.context, status, info, infoLength);
}

// ---- helpers (mutex held) -------------------------------------------------

bool Request::finishHeadLocked() {
  headFinal_ = true;
  const curl_socket_t socket = io_.socketOf(easy_.get());
  if (socket != CURL_SOCKET_BAD) socket_.Socket = static_cast<uintptr_t>(socket);
  long port = 0;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_LOCAL_PORT, &port) == CURLE_OK) {
    socket_.SourcePort = static_cast<uint32_t>(port);
  }
  if (curl_easy_getinfo(easy_.get(), CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
    socket_.DestPort = static_cast<uint32_t>(port);
  }
  if (!head_.contentLengthTrusted()) {
    // libcurl frames the body by one Content-Length and a reader would
    // measure it against another (or against a number libcurl does not
    // read at all): no length of this response can be believed.
    phase_ = Phase::kFailed;
    error_ = kErrorInvalidServerResponse;
    completeLocked(false, error_);
    return false;
  }
  if (sendPending_) completeLocked(true, 0);
  return true;
}

void Request::completeLocked(bool ok, uint32_t error) {
  if (!sendPending_ && !readPending_) return;
  sendPending_ = false;
  readPending_ = false;
  completion_ = InternetAsyncResult{ok ? 1u : 0u, ok ? 0u : error};
}

}  // namespace zebnet::platform::curl
