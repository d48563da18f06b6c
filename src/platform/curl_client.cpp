/*
 * Turns WinINet-style calls into operations on registered sessions, connects and requests. A
 * caller goes from InternetOpenA through InternetConnectA and HttpOpenRequestA to
 * HttpSendRequestA, then queries the head and reads the body. The calls that take a handle look it
 * up in handles_ and hold a shared_ptr to the object while they run. Transfers are left to Request
 * and the session's I/O threads, which report through the status callback. A failed check sets the
 * last error, and kErrorIoPending means that a completion will follow.
 */
#include "platform/curl_client.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/curl_errors.h"
#include "platform/curl_io_thread.h"
#include "platform/curl_raii.h"
#include "platform/curl_request.h"
#include "platform/curl_session.h"
#include "platform/last_error.h"

namespace zebnet::platform::curl {
namespace {

constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInvalidOption = 12009;

// Passes result through after setting the last error, so a failure is one return statement whether
// the call returns bool or a handle.
template <typename T>
T fail(uint32_t error, T result) {
  SetLastError(error);
  return result;
}

// length is in and out: the room on entry, the size needed or written on return. A caller can pass
// a null buffer to learn the size, which counts as a failure with kErrorInsufficientBuffer. length
// itself must not be null.
bool storeU32(uint32_t value, void* buffer, uint32_t* length) {
  if (buffer == nullptr || *length < sizeof value) {
    *length = sizeof value;
    return fail(kErrorInsufficientBuffer, false);
  }
  std::memcpy(buffer, &value, sizeof value);
  *length = sizeof value;
  return true;
}

std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A bypass list as the classic API takes it ("a;b c") in libcurl's form.
std::string bypassList(const char* text) {
  std::string list = textOrEmpty(text);
  // Separators are replaced one for one and not merged, so "a; b" becomes "a,,b".
  for (char& c : list) {
    if (c == ';' || c == ' ' || c == '\t') c = ',';
  }
  return list;
}

// "a", "b" -> "a, b"; none -> "*/*".
std::string acceptValue(const char* const* types) {
  std::string value;
  for (; types != nullptr && *types != nullptr; ++types) {
    // An empty entry is skipped before the separator is added, so "a", "", "b" gives "a, b"
    // without a stray comma.
    if (**types == '\0') continue;
    if (!value.empty()) value += ", ";
    value += *types;
  }
  return value.empty() ? "*/*" : value;
}

}  // namespace

std::atomic<uint32_t> CurlClient::maxConnsPerServer_{2};

// A constructor has no result to report a failure with, so it is dropped here; InternetOpenA
// checks ensureGlobalInit again and fails with kErrorInternal.
CurlClient::CurlClient() { static_cast<void>(ensureGlobalInit()); }

CurlClient::~CurlClient() {
  // The sessions are taken out of the table first and closed afterwards: closeSession calls
  // removeIf itself, and the table's mutex is not recursive.
  const auto sessions = handles_.removeIf(
      [](const HandleObject& object) { return object.kind() == HandleKind::kSession; });
  for (const auto& session : sessions) closeSession(std::static_pointer_cast<Session>(session));
}

bool CurlClient::QueryMaxConnsPerServer(uint32_t* value) {
  if (value == nullptr) return fail(kErrorInvalidParameter, false);
  *value = maxConnsPerServer_.load();
  return true;
}

bool CurlClient::SetMaxConnsPerServer(uint32_t value) {
  if (value == 0) return fail(kErrorInvalidParameter, false);
  // Sessions that are already open keep their limit, because InternetOpenA copies this value into
  // the settings of each new session.
  maxConnsPerServer_.store(value);
  return true;
}

uint32_t CurlClient::InternetAttemptConnect(uint32_t /*reserved*/) { return 0; }

HINTERNET CurlClient::InternetOpenA(const char* agent, uint32_t accessType, const char* proxy,
                                    const char* bypass, uint32_t /*flags*/) {
  // Every session is asynchronous, whatever the flags say.
  if (accessType != kOpenTypePreconfig && accessType != kOpenTypeDirect &&
      accessType != kOpenTypeProxy) {
    return fail(kErrorInvalidParameter, HINTERNET{});
  }
  if (!ensureGlobalInit()) return fail(kErrorInternal, HINTERNET{});
  SessionSettings settings;
  settings.agent = textOrEmpty(agent);
  settings.accessType = accessType;
  // With the other access types the proxy and bypass arguments are ignored, even when they are
  // given.
  if (accessType == kOpenTypeProxy) {
    settings.proxy = textOrEmpty(proxy);
    settings.bypass = bypassList(bypass);
  }
  // The trust store can be replaced the usual way, so that a private CA
  // (a test's, a company's) can be trusted.  Read once, here, on the
  // caller's thread.
  settings.caFile = textOrEmpty(std::getenv("SSL_CERT_FILE"));
  settings.caDir = textOrEmpty(std::getenv("SSL_CERT_DIR"));
  settings.maxHostConnections = static_cast<long>(maxConnsPerServer_.load());
  std::shared_ptr<Session> session = Session::create(std::move(settings));
  if (!session) return nullptr;
  return handles_.add(std::move(session));
}

bool CurlClient::InternetSetStatusCallback(HINTERNET handle, InternetStatusCallback callback) {
  const auto session = handles_.findAs<Session>(handle, HandleKind::kSession);
  if (!session) return fail(kErrorInvalidHandle, false);
  session->setCallback(callback);
  return true;
}

bool CurlClient::InternetSetOptionA(HINTERNET handle, uint32_t option, uint32_t value) {
  // A null handle addresses the process-wide limit. This has to come before the session lookup,
  // which would reject null, as no object is ever registered under it.
  if (handle == nullptr && option == kOptionMaxConnsPerServer) return SetMaxConnsPerServer(value);
  const auto session = handles_.findAs<Session>(handle, HandleKind::kSession);
  if (!session) return fail(kErrorInvalidHandle, false);
  switch (option) {
    case kOptionConnectTimeout:
      session->setConnectTimeout(value);
      return true;
    case kOptionReceiveTimeout:
      session->setReceiveTimeout(value);
      return true;
    default:
      return fail(kErrorInvalidOption, false);
  }
}

bool CurlClient::InternetQueryOptionA(HINTERNET handle, uint32_t option, void* buffer,
                                      uint32_t* length) {
  if (length == nullptr) return fail(kErrorInvalidParameter, false);
  if (handle == nullptr && option == kOptionMaxConnsPerServer) {
    return storeU32(maxConnsPerServer_.load(), buffer, length);
  }
  // This option is asked of a request handle, the others below of a session handle. It must be
  // handled before the session lookup, which returns null for a handle of another kind.
  if (option == kOptionDiagnosticSocketInfo) {
    const auto request = findRequest(handle);
    if (!request) return fail(kErrorInvalidHandle, false);
    return request->querySocket(buffer, length);
  }
  const auto session = handles_.findAs<Session>(handle, HandleKind::kSession);
  if (!session) return fail(kErrorInvalidHandle, false);
  switch (option) {
    case kOptionConnectTimeout:
      return storeU32(session->connectTimeoutMs(), buffer, length);
    case kOptionReceiveTimeout:
      return storeU32(session->receiveTimeoutMs(), buffer, length);
    default:
      return fail(kErrorInvalidOption, false);
  }
}

HINTERNET CurlClient::InternetConnectA(HINTERNET handle, const char* host, uint16_t port,
                                       const char* user, const char* password, uint32_t service,
                                       uint32_t flags, uintptr_t /*context*/) {
  auto session = handles_.findAs<Session>(handle, HandleKind::kSession);
  if (!session) return fail(kErrorInvalidHandle, HINTERNET{});
  // The session handle is checked first, so a call with both a bad handle and a bad host reports
  // kErrorInvalidHandle.
  if (host == nullptr || *host == '\0' || service != kServiceHttp) {
    return fail(kErrorInvalidParameter, HINTERNET{});
  }
  Target target;
  target.secure = (flags & kFlagSecure) != 0;
  target.host = host;
  // Port 0 asks for the scheme's default: 443 with kFlagSecure, 80 without. A port that is given,
  // such as 8443, is kept whatever the flag says.
  target.port = port != 0 ? port : (target.secure ? 443 : 80);
  target.user = textOrEmpty(user);
  target.password = textOrEmpty(password);
  // The connect shares ownership of the session, so the Session object outlives its own handle for
  // as long as a connect or request refers to it.
  return handles_.add(std::make_shared<Connect>(std::move(session), std::move(target)));
}

HINTERNET CurlClient::HttpOpenRequestA(HINTERNET handle, const char* verb, const char* objectName,
                                       const char* /*version*/, const char* referrer,
                                       const char* const* acceptTypes, uint32_t flags,
                                       uintptr_t context) {
  const auto connect = handles_.findAs<Connect>(handle, HandleKind::kConnect);
  if (!connect) return fail(kErrorInvalidHandle, HINTERNET{});
  // Downloads are GETs, spoken as HTTP/1.1 whatever version is named.
  if (verb != nullptr && *verb != '\0' && std::string_view(verb) != "GET") {
    return fail(kErrorInvalidParameter, HINTERNET{});
  }
  // The easy handle is made before the Request, so that running out of handles is reported to the
  // caller and no I/O thread is assigned for nothing.
  EasyPtr easy(curl_easy_init());
  if (!easy) return fail(kErrorOutOfMemory, HINTERNET{});
  RequestParams params;
  // The target is copied, which is what lets the connect handle be closed while its requests go
  // on.
  params.target = connect->target();
  params.objectName = objectName != nullptr && *objectName != '\0' ? objectName : "/";
  params.accept = acceptValue(acceptTypes);
  params.referrer = textOrEmpty(referrer);
  params.flags = flags;
  params.context = context;
  // The Request constructor picks the I/O thread by target; InternetCloseHandle, closeSession or
  // the destructor gives it back.
  return handles_.add(
      std::make_shared<Request>(connect->session(), std::move(params), std::move(easy)));
}

bool CurlClient::HttpAddRequestHeadersA(HINTERNET handle, const char* headers, int32_t length,
                                        uint32_t /*modifiers*/) {
  // Every line is added as it stands (the engine only ever adds).
  const auto request = findRequest(handle);
  if (!request) return fail(kErrorInvalidHandle, false);
  if (headers == nullptr) return fail(kErrorInvalidParameter, false);
  // Any negative length means that headers is null-terminated; otherwise exactly length bytes are
  // read and no terminator is needed.
  const size_t size = length < 0 ? std::strlen(headers) : static_cast<size_t>(length);
  return request->addHeaderLines(std::string_view(headers, size));
}

bool CurlClient::HttpSendRequestA(HINTERNET handle, const char* headers, uint32_t headersLength,
                                  const void* optional, uint32_t optionalLength) {
  const auto request = findRequest(handle);
  if (!request) return fail(kErrorInvalidHandle, false);
  // Only GET requests are opened, so a request body is refused rather than dropped silently.
  if (optional != nullptr && optionalLength > 0) return fail(kErrorInvalidParameter, false);
  if (headers != nullptr) {
    // Here the length is unsigned, and all bits set plays the part that a negative length has in
    // HttpAddRequestHeadersA.
    const size_t size = headersLength == 0xFFFFFFFFu ? std::strlen(headers) : headersLength;
    if (!request->addHeaderLines(std::string_view(headers, size))) return false;
  }
  // send() fails if the request is still active. If it succeeds, this method still returns false,
  // and callers must tell the two apart by the last error: kErrorIoPending means started.
  if (!request->send()) return false;
  return fail(kErrorIoPending, false);  // the completion comes through the callback
}

bool CurlClient::HttpQueryInfoA(HINTERNET handle, uint32_t infoLevel, void* buffer,
                                uint32_t* bufferLength, uint32_t* index) {
  const auto request = findRequest(handle);
  if (!request) return fail(kErrorInvalidHandle, false);
  // queryInfo reads and writes through bufferLength without checking it, so null has to stop here.
  // A null index is fine and means the first matching field; otherwise queryInfo advances it after
  // each success.
  if (bufferLength == nullptr) return fail(kErrorInvalidParameter, false);
  return request->queryInfo(infoLevel, buffer, bufferLength, index);
}

bool CurlClient::InternetReadFileExA(HINTERNET handle, InternetBuffersA* buffers,
                                     uint32_t /*flags*/, uintptr_t /*context*/) {
  // Every read is a no-wait read: what is buffered now, or a completion later.
  const auto request = findRequest(handle);
  if (!request) return fail(kErrorInvalidHandle, false);
  // A null buffer is accepted when its length is 0, as nothing is copied then.
  if (buffers == nullptr || (buffers->lpvBuffer == nullptr && buffers->dwBufferLength > 0)) {
    return fail(kErrorInvalidParameter, false);
  }
  // True with bytes is data, true with 0 bytes is the end of the body when room was given. False
  // with kErrorIoPending means nothing was buffered: the later completion only says that the wait
  // is over, and the caller must read again to get the bytes.
  uint32_t delivered = 0;
  const bool ok =
      request->read(static_cast<char*>(buffers->lpvBuffer), buffers->dwBufferLength, &delivered);
  // dwBufferLength holds the room on entry and the delivered count on return. It is written on
  // failure too, where it becomes 0, so a caller must set it again before the next read.
  buffers->dwBufferLength = delivered;
  return ok;
}

bool CurlClient::InternetCloseHandle(HINTERNET handle) {
  const std::shared_ptr<HandleObject> object = handles_.find(handle);
  if (!object) return fail(kErrorInvalidHandle, false);
  // This check comes before the removal, so a refused close leaves the session registered and it
  // can be closed later from another thread.
  if (object->kind() == HandleKind::kSession &&
      std::static_pointer_cast<Session>(object)->onIoThread()) {
    // A session cannot end its threads from one of them (a status callback).
    return fail(kErrorIncorrectHandleState, false);
  }
  // The table gives the object up once. If two threads close the same handle, one runs the
  // teardown below and the other gets kErrorInvalidHandle.
  if (!handles_.remove(handle)) return fail(kErrorInvalidHandle, false);  // closed meanwhile
  switch (object->kind()) {
    case HandleKind::kSession:
      closeSession(std::static_pointer_cast<Session>(object));
      break;
    case HandleKind::kConnect:
      break;  // its requests keep their own copy of the target
    case HandleKind::kRequest: {
      auto request = std::static_pointer_cast<Request>(object);
      request->io().close(request);
      // Other references may keep the Request alive for a while, so its thread is given back now
      // instead of in the destructor. An atomic flag inside makes the second call do nothing.
      request->giveBackThread();
      break;
    }
  }
  return true;
}

uint32_t CurlClient::InternetErrorDlg(void* /*ownerWindow*/, HINTERNET request, uint32_t /*error*/,
                                      uint32_t /*flags*/, void** /*data*/) {
  // There is no user interface to ask for credentials: the dialog is
  // cancelled at once.
  return findRequest(request) ? kErrorCancelled : kErrorInvalidHandle;
}

bool CurlClient::PostThreadMessageA(uint32_t /*threadId*/, uint32_t /*message*/) {
  // The dialog never waits, so there is nothing for a quit message to end.
  return true;
}

std::shared_ptr<Request> CurlClient::findRequest(HINTERNET handle) const {
  return handles_.findAs<Request>(handle, HandleKind::kRequest);
}

// Expects a session that is already out of the table; both InternetCloseHandle and the destructor
// remove it first.
void CurlClient::closeSession(const std::shared_ptr<Session>& session) {
  // Its connects and requests close with it, each request with its report.
  const auto children = handles_.removeIf(
      [&](const HandleObject& object) { return object.owner() == session.get(); });
  for (const auto& child : children) {
    // A connect has no transfer to end; dropping the table's reference is enough.
    if (child->kind() != HandleKind::kRequest) continue;
    auto request = std::static_pointer_cast<Request>(child);
    request->io().close(request);
    request->giveBackThread();
  }
  // Stopping comes last, because the requests above are closed through I/O threads that belong to
  // this session.
  session->stop();
}

}  // namespace zebnet::platform::curl
