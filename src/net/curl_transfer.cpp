#include "net/curl_transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/curl_errors.h"
#include "net/curl_io_thread.h"
#include "net/curl_origin.h"
#include "net/curl_session.h"
#include "net/errors.h"

namespace zebnet::net::curl {

Transfer::Transfer(std::shared_ptr<SessionCore> session, Target target,
                   std::vector<std::string> lines, EventSink& sink, EasyPtr easy,
                   size_t ownHostLines)
    : session_(std::move(session)),
      io_(session_->assignThread(target)),
      target_(std::move(target)),
      lines_(std::move(lines)),
      ownHostLines_(std::min(ownHostLines, lines_.size())),
      sink_(sink),
      easy_(std::move(easy)) {}

Transfer::~Transfer() {
  // Each list is freed on its own.
  detachOwnHostLines();
  giveBackThread();
}

void Transfer::keepHeaderList(SlistPtr list) noexcept {
  detachOwnHostLines();
  ownHostList_.reset();
  headerList_ = std::move(list);
}

void Transfer::keepHeaderLists(SlistPtr list, SlistPtr ownHost) noexcept {
  keepHeaderList(std::move(list));
  ownHostList_ = std::move(ownHost);
  listTail_ = headerList_.get();
  while (listTail_ != nullptr && listTail_->next != nullptr) listTail_ = listTail_->next;
}

void Transfer::detachOwnHostLines() noexcept {
  if (listTail_ != nullptr) listTail_->next = nullptr;
}

void Transfer::giveBackThread() noexcept {
  if (!threadGivenBack_.exchange(true)) session_->releaseThread(io_, target_);
}

// ---- caller's side --------------------------------------------------------

uint32_t Transfer::send() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (phase_ == Phase::kActive) return kErrorIncorrectHandleState;
    phase_ = Phase::kActive;
    sendPending_ = true;
    readPending_ = false;
    requestOut_ = false;
    error_ = 0;
    parser_.clear();
    headFinal_ = false;
    headTaken_ = false;
    head_ = ResponseHead{};
    peer_ = PeerAddress{};
    body_.clear();
    paused_ = false;
    resumeRequested_ = false;
    completion_.reset();
    closeNotify_.reset();
    tlsChecked_ = false;
  }
  io_.start(shared_from_this());
  return kOk;
}

ReadResult Transfer::read(size_t most) {
  bool wake = false;
  ReadResult result;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (phase_ == Phase::kIdle || sendPending_)
      return ReadResult::failed(kErrorIncorrectHandleState);
    const std::span<const char> bytes = body_.lend(most);
    if (!bytes.empty()) {
      result = ReadResult::data(bytes);
    } else if (phase_ == Phase::kFailed) {
      return ReadResult::failed(error_);
    } else if (phase_ == Phase::kActive) {
      // Nothing here yet: one completion follows when data, the end or an
      // error arrives.
      readPending_ = true;
      pendingSince_ = SteadyClock::now();
      result = ReadResult::pending();
    } else {
      result = ReadResult::end();
    }
    if (paused_ && !resumeRequested_ && body_.unread() < kResumeBelowBytes) {
      resumeRequested_ = true;
      wake = true;
    }
  }
  if (wake) io_.resume(shared_from_this());
  return result;
}

const ResponseHead* Transfer::head() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Once taken, the head stays as it is until the next send.
  return headTaken_ && !sendPending_ ? &head_ : nullptr;
}

PeerAddress Transfer::peer() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!headFinal_) return PeerAddress{kErrorIncorrectHandleState, {}};
  return peer_;
}

// ---- the I/O thread's side ------------------------------------------------

void Transfer::transferStarting(uint32_t receiveTimeoutMs) {
  lastByte_ = SteadyClock::now();
  receiveTimeoutMs_ = receiveTimeoutMs;
}

void Transfer::requestGoingOut() {
  if (listTail_ != nullptr && ownHostList_) {
    char* url = nullptr;
    const bool own = curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
                     onOriginOf(target_, url);
    listTail_->next = own ? ownHostList_.get() : nullptr;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  requestOut_ = true;
  if (sendPending_) pendingSince_ = SteadyClock::now();
}

size_t Transfer::headerData(const char* data, size_t size) {
  lastByte_ = SteadyClock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  if (headFinal_) return size;  // trailers of a chunked body
  if (parser_.add(std::string_view(data, size)) == HeadParser::Line::kEnd &&
      !parser_.mayBeSuperseded(haveCredentials()) && !finishHeadLocked()) {
    return 0;  // libcurl ends the transfer with a write error
  }
  return size;
}

size_t Transfer::bodyData(const char* data, size_t size) {
  lastByte_ = SteadyClock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  // libcurl passes on the body of the final response only, so a head that
  // might have been superseded is final once its body starts.
  if (!headFinal_ && !finishHeadLocked()) return 0;
  if (!tlsChecked_) {
    // Taken while the connection is surely open: at the end of the
    // transfer libcurl may have closed it already.
    tlsChecked_ = true;
    closeNotify_ = closeNotifyFlagOf(easy_.get());
  }
  if (!body_.accepts(size)) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!body_.append(data, size)) {
    phase_ = Phase::kFailed;
    error_ = kErrorOutOfMemory;
    completeLocked(error_);
    return 0;  // libcurl ends the transfer with a write error
  }
  if (readPending_) completeLocked(kOk);
  return size;
}

void Transfer::transferDone(CURLcode code) {
  FailureFacts facts;
  long value = 0;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &value) == CURLE_OK) {
    facts.tlsVerifyResult = value;
  }
  if (curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &value) == CURLE_OK) {
    facts.osErrno = value;
  }
  if (code == CURLE_COULDNT_CONNECT) facts.socketErrno = io_.socketErrno();
  std::lock_guard<std::mutex> guard(mutex_);
  if (phase_ != Phase::kActive) return;  // already failed in a callback
  const bool bodyEnded = endsBody(code, parser_.chunked());
  if (bodyEnded && (headFinal_ || parser_.complete())) {
    if (!headFinal_ && !finishHeadLocked()) return;
    if (cutWithoutCloseNotifyLocked()) {
      // Nothing but the connection's end delimited the body, and the TLS
      // peer did not say it was the end: the body was cut.
      error_ = kErrorConnectionAborted;
      phase_ = Phase::kFailed;
      completeLocked(error_);
      return;
    }
    phase_ = Phase::kEnded;
    completeLocked(kOk);
    return;
  }
  facts.followingRedirect = parser_.complete() && parser_.isRedirect();
  facts.readingHead = parser_.started() && !parser_.complete();
  // A transfer that libcurl calls fine but that never produced a whole
  // response head (a status line and then the end of the connection).
  error_ = bodyEnded ? kErrorInvalidServerResponse : mapTransferError(code, facts);
  phase_ = Phase::kFailed;
  completeLocked(error_);
}

void Transfer::fail(uint32_t error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (phase_ != Phase::kActive) return;
  phase_ = Phase::kFailed;
  error_ = error;
  completeLocked(error);
}

bool Transfer::receiveTimedOut(SteadyClock::time_point now) {
  const auto deadline = receiveDeadline();
  return deadline && now >= *deadline;
}

std::optional<SteadyClock::time_point> Transfer::receiveDeadline() {
  if (receiveTimeoutMs_ == 0) return std::nullopt;
  std::lock_guard<std::mutex> guard(mutex_);
  if (phase_ != Phase::kActive) return std::nullopt;
  // The clock runs only while the caller waits for something: a send whose
  // request is out (connecting has a time-out of its own), or a read.
  if (!(sendPending_ && requestOut_) && !readPending_) return std::nullopt;
  const auto timeout = std::chrono::milliseconds(receiveTimeoutMs_);
  // The whole head must arrive within the time-out of the request going
  // out: a server that trickles it a byte at a time never answers, however
  // busy its connection looks.  Once the head is in, the time-out is for
  // silence on the body.
  if (sendPending_) return pendingSince_ + timeout;
  return std::max(pendingSince_, lastByte_) + timeout;
}

bool Transfer::takeResume() {
  std::lock_guard<std::mutex> guard(mutex_);
  const bool wasPaused = paused_;
  paused_ = false;
  resumeRequested_ = false;
  return wasPaused && inMulti;
}

std::optional<uint32_t> Transfer::takeCompletion() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::optional<uint32_t> result = completion_;
  completion_.reset();
  return result;
}

// ---- helpers (mutex held) -------------------------------------------------

bool Transfer::finishHeadLocked() {
  headFinal_ = true;
  takePeerLocked();
  if (!parser_.contentLengthTrusted()) {
    // libcurl frames the body by one Content-Length and a reader would
    // measure it against another (or against a number libcurl does not
    // read at all): no length of this response can be believed.
    phase_ = Phase::kFailed;
    error_ = kErrorInvalidServerResponse;
    completeLocked(error_);
    return false;
  }
  head_ = parser_.parsed();
  char* effective = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    head_.finalUrl = effective;
  }
  headTaken_ = true;
  if (sendPending_) completeLocked(kOk);
  return true;
}

bool Transfer::cutWithoutCloseNotifyLocked() const {
  const bool delimitedByClose = !parser_.chunked() && !head_.contentLength;
  return delimitedByClose && closeNotify_ != nullptr && !closeNotify_->load();
}

void Transfer::takePeerLocked() {
  // Asked now, while libcurl still holds the connection open: once the
  // transfer is over the socket may be closed, or its number reused.
  const curl_socket_t socket = io_.socketOf(easy_.get());
  if (socket == CURL_SOCKET_BAD) {
    peer_ = PeerAddress{static_cast<uint32_t>(ENOTSOCK), {}};
    return;
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    peer_ = PeerAddress{static_cast<uint32_t>(errno), {}};
    return;
  }
  // The caller keeps an IPv4 address; anything longer does not fit it.
  if (address.ss_family != AF_INET || length > static_cast<socklen_t>(sizeof(sockaddr_in))) {
    peer_ = PeerAddress{kWsaeFault, {}};
    return;
  }
  peer_ = PeerAddress{};
  std::memcpy(&peer_.address, &address, sizeof peer_.address);
}

void Transfer::completeLocked(uint32_t error) {
  if (!sendPending_ && !readPending_) return;
  sendPending_ = false;
  readPending_ = false;
  completion_ = error;
}

}  // namespace zebnet::net::curl
