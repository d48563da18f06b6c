/*
 * Simulates an asynchronous HTTP library in memory: handles are numbers in a table, and a handler
 * supplied by the test answers the sends. Requests, connections and sessions are linked by parent,
 * which is how a completion finds the session's callback. Sends and reads that must wait report
 * pending and produce a completion, delivered at once or, in manual mode, queued for deliverNext.
 * One mutex guards the table, log, rules and counters; it is released before a callback or the
 * response handler runs, because either may call back into the client.
 */
#include "support/fake_http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/last_error.h"

namespace zebnet::testing {

namespace {

using platform::HINTERNET;

// A handle is a number in pointer form that nothing here dereferences, so a stale or invented one
// is refused by table lookup instead of crashing.
uintptr_t idOf(HINTERNET handle) { return reinterpret_cast<uintptr_t>(handle); }
HINTERNET handleOf(uintptr_t id) { return reinterpret_cast<HINTERNET>(id); }

std::string orEmpty(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// Ignores case, as header names require; the casts are needed because tolower is undefined for
// negative char values.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Fails the calling operation: the error goes to the caller's thread.
template <typename T>
T failWith(uint32_t error, T result) {
  platform::SetLastError(error);
  return result;
}

}  // namespace

// Until a test installs its own handler, a send is answered with a default-constructed
// FakeResponse.
FakeHttpClient::FakeHttpClient() : handler_([](const FakeRequest&) { return FakeResponse{}; }) {}

FakeHttpClient::~FakeHttpClient() = default;

// ---- scripting --------------------------------------------------------------

void FakeHttpClient::setHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  handler_ = std::move(handler);
}

void FakeHttpClient::respondAlways(const FakeResponse& response) {
  setHandler([response](const FakeRequest&) { return response; });
}

// Rules are tried in the order added and the first non-zero error wins, so an earlier rule hides a
// later one for the same call. They run with mutex_ held, so a rule must not call the client's
// locking methods.
void FakeHttpClient::failOn(FakeOp op, FailRule rule) {
  std::lock_guard<std::mutex> guard(mutex_);
  rules_.emplace_back(op, std::move(rule));
}

// The index starts at zero and counts calls of this op over all hosts since the client was
// created, not since the rule was added: n = 0 hits the first call, n = 2 the third.
void FakeHttpClient::failNth(FakeOp op, int n, uint32_t error) {
  failOn(op, [n, error](const FakeCall& call) { return call.index == n ? error : 0u; });
}

// Session-level calls such as InternetOpenA and InternetSetOptionA pass an empty host, so a rule
// naming a host does not match them.
void FakeHttpClient::failHost(FakeOp op, const std::string& host, uint32_t error) {
  failOn(op, [host, error](const FakeCall& call) { return call.host == host ? error : 0u; });
}

// Switching back to automatic does not flush the queue; completions already held there still need
// deliverNext.
void FakeHttpClient::setManual(bool manual) {
  std::lock_guard<std::mutex> guard(mutex_);
  manual_ = manual;
}

// Runs the oldest queued completion on the calling thread, after dropping the lock because the
// callback may read, send or close. An entry without a callback is still consumed and still
// returns true.
bool FakeHttpClient::deliverNext() {
  Delivery next;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (queue_.empty()) return false;
    next = queue_.front();
    queue_.pop_front();
  }
  deliver({next});
  return true;
}

size_t FakeHttpClient::queuedCompletions() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return queue_.size();
}

// Sets the value without logging it; maxConnsSets lists just what came through
// SetMaxConnsPerServer.
void FakeHttpClient::setMaxConns(uint32_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  maxConns_ = value;
}

uint32_t FakeHttpClient::maxConns() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return maxConns_;
}

void FakeHttpClient::setQueryMaxConnsError(uint32_t error) {
  std::lock_guard<std::mutex> guard(mutex_);
  queryMaxConnsError_ = error;
}

void FakeHttpClient::setSetMaxConnsError(uint32_t error) {
  std::lock_guard<std::mutex> guard(mutex_);
  setMaxConnsError_ = error;
}

std::vector<uint32_t> FakeHttpClient::maxConnsSets() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return maxConnsSets_;
}

void FakeHttpClient::setAttemptConnectResult(uint32_t result) {
  std::lock_guard<std::mutex> guard(mutex_);
  attemptConnectResult_ = result;
}

void FakeHttpClient::setDialogResult(uint32_t result) {
  std::lock_guard<std::mutex> guard(mutex_);
  dialogResult_ = result;
}

int FakeHttpClient::dialogCalls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return dialogCalls_;
}

std::vector<uint32_t> FakeHttpClient::postedMessages() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return posted_;
}

// ---- observation ------------------------------------------------------------

std::vector<FakeRequest> FakeHttpClient::requests() const {
  // Returns a copy made under the lock, so the caller can walk it while another thread adds
  // requests.
  std::lock_guard<std::mutex> guard(mutex_);
  return log_;
}

size_t FakeHttpClient::requestCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return log_.size();
}

FakeRequest FakeHttpClient::request(size_t seq) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return seq < log_.size() ? log_[seq] : FakeRequest{};
}

// Counts calls that got as far as injectedError: those failed by a rule are included, those
// refused earlier for a bad handle are not.
int FakeHttpClient::callCount(FakeOp op) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// Counts sends that passed the handle check, including those that then fail with syncSendError.
int FakeHttpClient::sendCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sends_;
}

// Unlike sends, reads are counted before the handle check, so refused ones are included.
int FakeHttpClient::readCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return reads_;
}

std::vector<std::pair<uint32_t, uint32_t>> FakeHttpClient::sessionOptions() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sessionOptions_;
}

std::string FakeHttpClient::lastAgent() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lastAgent_;
}

uint32_t FakeHttpClient::lastOpenFlags() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lastOpenFlags_;
}

// The caller must hold mutex_. Closed handles stay in the table, hence the test of the open flag.
int FakeHttpClient::countOpen(Kind kind) const {
  int n = 0;
  for (const auto& [id, handle] : handles_) n += handle.open && handle.kind == kind ? 1 : 0;
  return n;
}

int FakeHttpClient::openHandles() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return countOpen(Kind::kSession) + countOpen(Kind::kConnect) + countOpen(Kind::kRequest);
}

int FakeHttpClient::openSessions() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return countOpen(Kind::kSession);
}

int FakeHttpClient::openConnects() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return countOpen(Kind::kConnect);
}

int FakeHttpClient::openRequests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return countOpen(Kind::kRequest);
}

int FakeHttpClient::badCloses() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return badCloses_;
}

// ---- internals (mutex_ held) --------------------------------------------------

uintptr_t FakeHttpClient::newHandle(Kind kind, uintptr_t parent) {
  // Spaced like heap addresses so that a mixed-up handle is easy to spot.
  const uintptr_t id = 0x1000 + 0x10 * nextId_++;
  // Ids come from a growing counter, so a handle kept after its close cannot match a newer one. A
  // counter of 3 gives 0x1030.
  Handle& handle = handles_[id];
  handle.kind = kind;
  handle.parent = parent;
  return id;
}

// Unknown, closed and wrong-kind handles all give null, so a connection passed where a request is
// expected is refused like a stale handle.
FakeHttpClient::Handle* FakeHttpClient::find(uintptr_t id, Kind kind) {
  const auto it = handles_.find(id);
  if (it == handles_.end() || !it->second.open || it->second.kind != kind) return nullptr;
  return &it->second;
}

// The counter moves before the rules are asked, so a call failed by a rule uses up its index and a
// retry gets the next one. Needs mutex_ held.
uint32_t FakeHttpClient::injectedError(FakeOp op, const std::string& host,
                                       const std::string& text) {
  const FakeCall call{calls_[op]++, host, text};
  for (const auto& [ruleOp, rule] : rules_) {
    if (ruleOp != op) continue;
    if (const uint32_t error = rule(call); error != 0) return error;
  }
  return 0;
}

// Climbs from request to connection to session without checking the open flags, so a request whose
// session was closed first still gets its notices.
platform::InternetStatusCallback FakeHttpClient::callbackOf(const Handle& request) {
  const auto connect = handles_.find(request.parent);
  if (connect == handles_.end()) return nullptr;
  const auto session = handles_.find(connect->second.parent);
  return session == handles_.end() ? nullptr : session->second.callback;
}

// Builds the completion and either queues it or returns it; the caller holds mutex_ and must pass
// the returned list to deliver after unlocking. Success gives the pair {1, 0}, error 5 gives {0,
// 5}. The callback is fixed here, so replacing it later does not affect a queued entry.
std::vector<FakeHttpClient::Delivery> FakeHttpClient::complete(uintptr_t id, uint32_t error) {
  Delivery d;
  d.callback = callbackOf(handles_[id]);
  d.handle = id;
  d.context = log_[handles_[id].seq].context;
  d.status = platform::kStatusRequestComplete;
  d.result = platform::InternetAsyncResult{error == 0 ? 1u : 0u, error};
  if (manual_) {
    queue_.push_back(d);
    return {};
  }
  return {d};
}

// Must run without mutex_, which a callback that re-enters the client would otherwise lock twice.
// The callback gets a pointer to a local copy of the result, valid only during the call; a closing
// notice carries null and length 0.
void FakeHttpClient::deliver(const std::vector<Delivery>& deliveries) {
  for (const Delivery& d : deliveries) {
    if (d.callback == nullptr) continue;
    platform::InternetAsyncResult result = d.result;
    const bool closing = d.status == platform::kStatusHandleClosing;
    d.callback(handleOf(d.handle), d.context, d.status, closing ? nullptr : &result,
               closing ? 0 : sizeof result);
  }
}

// ---- platform::HttpClient -----------------------------------------------------

bool FakeHttpClient::QueryMaxConnsPerServer(uint32_t* value) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (queryMaxConnsError_ != 0) return failWith(queryMaxConnsError_, false);
  *value = maxConns_;
  return true;
}

bool FakeHttpClient::SetMaxConnsPerServer(uint32_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (setMaxConnsError_ != 0) return failWith(setMaxConnsError_, false);
  maxConns_ = value;
  maxConnsSets_.push_back(value);
  return true;
}

uint32_t FakeHttpClient::InternetAttemptConnect(uint32_t) {
  std::lock_guard<std::mutex> guard(mutex_);
  return attemptConnectResult_;
}

HINTERNET FakeHttpClient::InternetOpenA(const char* agent, uint32_t, const char*, const char*,
                                        uint32_t flags) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Recorded before the rules are asked, so the agent and flags of a failed open can be checked
  // too.
  lastAgent_ = orEmpty(agent);
  lastOpenFlags_ = flags;
  if (const uint32_t error = injectedError(FakeOp::kOpen, "", lastAgent_); error != 0) {
    return failWith(error, HINTERNET{nullptr});
  }
  return handleOf(newHandle(Kind::kSession, 0));
}

bool FakeHttpClient::InternetSetStatusCallback(HINTERNET session,
                                               platform::InternetStatusCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  Handle* handle = find(idOf(session), Kind::kSession);
  if (handle == nullptr) return failWith(platform::kErrorInvalidHandle, false);
  if (const uint32_t error = injectedError(FakeOp::kSetCallback, "", ""); error != 0) {
    return failWith(error, false);
  }
  // Looked up through the session at each completion, so it also serves requests opened before it
  // was set.
  handle->callback = callback;
  return true;
}

bool FakeHttpClient::InternetSetOptionA(HINTERNET handle, uint32_t option, uint32_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (find(idOf(handle), Kind::kSession) == nullptr) {
    return failWith(platform::kErrorInvalidHandle, false);
  }
  if (const uint32_t error = injectedError(FakeOp::kSetOption, "", ""); error != 0) {
    return failWith(error, false);
  }
  sessionOptions_.emplace_back(option, value);
  return true;
}

// Answers only the socket query on a request; another option gets the invalid-handle error. The
// rules run before the size check, so probing with a short buffer and then retrying counts as two
// calls.
bool FakeHttpClient::InternetQueryOptionA(HINTERNET handle, uint32_t option, void* buffer,
                                          uint32_t* length) {
  std::lock_guard<std::mutex> guard(mutex_);
  Handle* request = find(idOf(handle), Kind::kRequest);
  if (request == nullptr || option != platform::kOptionDiagnosticSocketInfo) {
    return failWith(platform::kErrorInvalidHandle, false);
  }
  const std::string& host = handles_[request->parent].host;
  if (const uint32_t error = injectedError(FakeOp::kQueryOption, host, ""); error != 0) {
    return failWith(error, false);
  }
  if (*length < sizeof(platform::InternetDiagnosticSocketInfo)) {
    *length = sizeof(platform::InternetDiagnosticSocketInfo);
    return failWith(platform::kErrorInsufficientBuffer, false);
  }
  platform::InternetDiagnosticSocketInfo info{};
  // A request not yet answered reports a socket with all bits set.
  info.Socket = request->answered ? request->response.socket : ~uintptr_t{0};
  std::memcpy(buffer, &info, sizeof info);
  *length = sizeof info;
  return true;
}

HINTERNET FakeHttpClient::InternetConnectA(HINTERNET session, const char* host, uint16_t port,
                                           const char* user, const char* password, uint32_t service,
                                           uint32_t flags, uintptr_t) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (find(idOf(session), Kind::kSession) == nullptr) {
    return failWith(platform::kErrorInvalidHandle, HINTERNET{nullptr});
  }
  const std::string hostName = orEmpty(host);
  // Asked before newHandle, so an injected failure leaves no open handle behind.
  if (const uint32_t error = injectedError(FakeOp::kConnect, hostName, hostName); error != 0) {
    return failWith(error, HINTERNET{nullptr});
  }
  const uintptr_t id = newHandle(Kind::kConnect, idOf(session));
  Handle& connect = handles_[id];
  connect.host = hostName;
  connect.port = port;
  connect.user = orEmpty(user);
  connect.password = orEmpty(password);
  connect.service = service;
  connect.flags = flags;
  return handleOf(id);
}

HINTERNET FakeHttpClient::HttpOpenRequestA(HINTERNET connect, const char* verb,
                                           const char* objectName, const char* version,
                                           const char* referrer, const char* const* acceptTypes,
                                           uint32_t flags, uintptr_t context) {
  std::lock_guard<std::mutex> guard(mutex_);
  const Handle* server = find(idOf(connect), Kind::kConnect);
  if (server == nullptr) return failWith(platform::kErrorInvalidHandle, HINTERNET{nullptr});
  const std::string object = orEmpty(objectName);
  if (const uint32_t error = injectedError(FakeOp::kOpenRequest, server->host, object);
      error != 0) {
    return failWith(error, HINTERNET{nullptr});
  }
  FakeRequest entry;
  // The entry's seq, the handle's seq and the position in log_ must agree; both are taken from the
  // size before push_back, so the first request is 0.
  entry.seq = static_cast<int>(log_.size());
  entry.host = server->host;
  entry.port = server->port;
  entry.user = server->user;
  entry.password = server->password;
  entry.service = server->service;
  entry.connectFlags = server->flags;
  entry.secure = (server->flags & platform::kFlagSecure) != 0;
  entry.verb = orEmpty(verb);
  entry.objectName = object;
  entry.version = orEmpty(version);
  entry.referrer = orEmpty(referrer);
  // The list ends at a null pointer and may itself be null.
  for (const char* const* type = acceptTypes; type != nullptr && *type != nullptr; ++type) {
    entry.acceptTypes.emplace_back(*type);
  }
  entry.flags = flags;
  entry.context = context;
  const uintptr_t id = newHandle(Kind::kRequest, idOf(connect));
  entry.handle = handleOf(id);
  handles_[id].seq = log_.size();
  log_.push_back(std::move(entry));
  return handleOf(id);
}

bool FakeHttpClient::HttpAddRequestHeadersA(HINTERNET request, const char* headers, int32_t length,
                                            uint32_t modifiers) {
  std::lock_guard<std::mutex> guard(mutex_);
  Handle* handle = find(idOf(request), Kind::kRequest);
  if (handle == nullptr || headers == nullptr) {
    return failWith(platform::kErrorInvalidHandle, false);
  }
  // A negative length means zero-terminated text; otherwise exactly that many bytes are taken.
  const std::string text =
      length < 0 ? std::string(headers) : std::string(headers, static_cast<size_t>(length));
  const std::string& host = handles_[handle->parent].host;
  if (const uint32_t error = injectedError(FakeOp::kAddHeaders, host, text); error != 0) {
    return failWith(error, false);
  }
  log_[handle->seq].headers.push_back(text);
  log_[handle->seq].headerModifiers.push_back(modifiers);
  return true;
}

bool FakeHttpClient::HttpSendRequestA(HINTERNET request, const char*, uint32_t, const void*,
                                      uint32_t) {
  std::vector<Delivery> now;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    const uintptr_t id = idOf(request);
    // An answered request cannot be sent again, but one refused with syncSendError stays
    // unanswered and may be retried.
    if (find(id, Kind::kRequest) == nullptr || handles_[id].answered) {
      return failWith(platform::kErrorInvalidHandle, false);
    }
    ++sends_;
    // Entry and handler are copied because, once the lock is dropped, other threads may grow log_
    // or replace the handler.
    const FakeRequest entry = log_[handles_[id].seq];
    const Handler handler = handler_;
    guard.unlock();
    const FakeResponse response = handler(entry);
    guard.lock();
    // Looked up afresh, since the request may have been closed while the handler ran.
    Handle* handle = find(id, Kind::kRequest);
    if (handle == nullptr) return failWith(platform::kErrorInvalidHandle, false);
    if (response.syncSendError != 0) return failWith(response.syncSendError, false);
    handle->answered = true;
    handle->response = response;
    // A failed send releases no body bytes; initial may exceed the body, so it is capped at the
    // body's size.
    if (response.sendError == 0)
      handle->available = std::min(response.initial, response.body.size());
    log_[handle->seq].sent = true;
    now = complete(id, response.sendError);
  }
  deliver(now);
  // Set after delivery because the callback may overwrite the thread's last error. In automatic
  // mode the completion has therefore already run when the caller sees pending.
  platform::SetLastError(platform::kErrorIoPending);
  return false;
}

// Takes the status code from its own field and three known headers from the scripted list, then
// returns text or, with the number flag, a 32-bit value. Before a successful answer everything is
// reported as not found.
bool FakeHttpClient::HttpQueryInfoA(HINTERNET request, uint32_t infoLevel, void* buffer,
                                    uint32_t* bufferLength, uint32_t* index) {
  std::lock_guard<std::mutex> guard(mutex_);
  Handle* handle = find(idOf(request), Kind::kRequest);
  if (handle == nullptr) return failWith(platform::kErrorInvalidHandle, false);
  if (!handle->answered || handle->response.sendError != 0) {
    return failWith(platform::kErrorHeaderNotFound, false);
  }
  const FakeResponse& response = handle->response;
  const bool asNumber = (infoLevel & platform::kQueryFlagNumber) != 0;
  const uint32_t level = infoLevel & ~platform::kQueryFlagNumber;

  std::string value;
  bool present = false;
  if (level == platform::kQueryStatusCode) {
    if (response.statusQueryError != 0) return failWith(response.statusQueryError, false);
    value = std::to_string(response.status);
    present = true;
  } else {
    const char* name = level == platform::kQueryContentLength  ? "Content-Length"
                       : level == platform::kQueryAcceptRanges ? "Accept-Ranges"
                       : level == platform::kQueryContentRange ? "Content-Range"
                                                               : nullptr;
    // The first header of that name wins; a level without a name here finds nothing.
    for (const auto& [headerName, headerValue] : response.headers) {
      if (name != nullptr && sameName(headerName, name)) {
        value = headerValue;
        present = true;
        break;
      }
    }
  }
  // Only index 0 exists, so a caller enumerating repeated headers stops after one.
  if (!present || (index != nullptr && *index != 0)) {
    return failWith(platform::kErrorHeaderNotFound, false);
  }
  if (asNumber) {
    if (*bufferLength < sizeof(uint32_t)) {
      *bufferLength = sizeof(uint32_t);
      return failWith(platform::kErrorInsufficientBuffer, false);
    }
    // Text that does not start with a number becomes 0.
    const uint32_t number = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    std::memcpy(buffer, &number, sizeof number);
    *bufferLength = sizeof number;
    return true;
  }
  // The needed size includes the terminator, the size reported on success does not: for "1234" a
  // 4-byte buffer fails and asks for 5, while a 5-byte one succeeds and reports 4.
  if (*bufferLength < value.size() + 1) {
    *bufferLength = static_cast<uint32_t>(value.size() + 1);
    return failWith(platform::kErrorInsufficientBuffer, false);
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  *bufferLength = static_cast<uint32_t>(value.size());
  return true;
}

// Released bytes are returned at once; otherwise the next chunk is released and the read goes
// pending without copying anything, so the caller must read again after the completion. With a
// body of 10, initial 3 and chunk 4, large reads give 3 bytes, pending, 4 bytes, pending, 3 bytes,
// then the end.
bool FakeHttpClient::InternetReadFileExA(HINTERNET request, platform::InternetBuffersA* buffers,
                                         uint32_t, uintptr_t) {
  std::vector<Delivery> now;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++reads_;
    const uintptr_t id = idOf(request);
    Handle* handle = find(id, Kind::kRequest);
    if (handle == nullptr || !handle->answered || handle->response.sendError != 0) {
      return failWith(platform::kErrorInvalidHandle, false);
    }
    const FakeResponse& response = handle->response;
    if (handle->readPos < handle->available) {
      const size_t n =
          std::min<size_t>(buffers->dwBufferLength, handle->available - handle->readPos);
      std::memcpy(buffers->lpvBuffer, response.body.data() + handle->readPos, n);
      handle->readPos += n;
      buffers->dwBufferLength = static_cast<uint32_t>(n);
      return true;
    }
    if (handle->available < response.body.size()) {
      const size_t left = response.body.size() - handle->available;
      // A chunk of 0 releases the whole rest in one step.
      handle->available += response.chunk == 0 ? left : std::min(response.chunk, left);
      now = complete(id, 0);
    } else if (response.stallAfterBody) {
      // Pending with no completion behind it, which lets a test exercise time-outs.
      return failWith(platform::kErrorIoPending, false);
    } else if (response.readError != 0) {
      return failWith(response.readError, false);
    } else {
      // Success with zero bytes marks the end of the body.
      buffers->dwBufferLength = 0;
      return true;
    }
  }
  deliver(now);
  platform::SetLastError(platform::kErrorIoPending);
  return false;
}

// Closes just the given handle; closing a session or connection leaves its children open and
// counted. A request's closing notice is sent directly, even in manual mode.
bool FakeHttpClient::InternetCloseHandle(HINTERNET handle) {
  std::vector<Delivery> now;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const uintptr_t id = idOf(handle);
    const auto it = handles_.find(id);
    if (it == handles_.end() || !it->second.open) {
      ++badCloses_;
      return failWith(platform::kErrorInvalidHandle, false);
    }
    // The entry is kept, so a second close is recognised and counted in badCloses_.
    it->second.open = false;
    if (it->second.kind == Kind::kRequest) {
      log_[it->second.seq].closed = true;
      // No completion of a closed request is delivered, queued or not.
      std::erase_if(queue_, [id](const Delivery& d) { return d.handle == id; });
      Delivery closing;
      closing.callback = callbackOf(it->second);
      closing.handle = id;
      closing.context = log_[it->second.seq].context;
      closing.status = platform::kStatusHandleClosing;
      now.push_back(closing);
    }
  }
  deliver(now);
  return true;
}

// Shows nothing; it counts the call and returns the scripted result.
uint32_t FakeHttpClient::InternetErrorDlg(void*, HINTERNET, uint32_t, uint32_t, void**) {
  std::lock_guard<std::mutex> guard(mutex_);
  ++dialogCalls_;
  return dialogResult_;
}

// Keeps the message and drops the thread id; nothing is really posted.
bool FakeHttpClient::PostThreadMessageA(uint32_t, uint32_t message) {
  std::lock_guard<std::mutex> guard(mutex_);
  posted_.push_back(message);
  return true;
}

// Returns the value of the first matching header, or an empty string if there is none. Each stored
// text is taken as a single header, so "Range: bytes=0-99\r\n" looked up as "range" gives
// "bytes=0-99".
std::string addedHeader(const FakeRequest& request, const std::string& name) {
  for (const std::string& line : request.headers) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !sameName(line.substr(0, colon), name)) continue;
    size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    size_t end = line.size();
    while (end > start && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
    return line.substr(start, end - start);
  }
  return {};
}

}  // namespace zebnet::testing
