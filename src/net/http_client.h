// The HTTP client the engine holds: sessions that open GET requests to parsed
// targets.  A request is an object the caller owns: it is sent, its final
// response head is handed over parsed, its body is read without waiting, and
// closing it (or destroying it) ends every call-back for it.  Failures are
// error values in the results (net/errors.h), never a thread-local "last
// error"; the caller never sees a handle, an option number or a header query.
//
// The libcurl implementation is net/curl_client.h; tests drive the engine
// with a scripted fake (tests/support/fake_net_client.h).
//
// There is no credentials dialog: the client has no user interface to ask
// for a name and password with, so a caller that would ask takes the answer
// "cancelled" (kErrorCancelled, 1223) at once, without calling the client.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/errors.h"
#include "net/target.h"

namespace zebnet::net {

// Where a request reports.  The caller's connection slot implements it.
class EventSink {
 public:
  // A send or a read that was left pending has its answer: 0 when the
  // response head is in (after a send) or data or the end of the body has
  // arrived (after a read), else the error that ended the request.  Exactly
  // one call follows each pending send or read.  Called on one of the
  // client's I/O threads, possibly on several at once for different requests,
  // never inside a call of the caller into the client (except with the fake
  // in its automatic mode), and never after close() of its request returned.
  // It may close any request, its own included.
  virtual void completed(uint32_t error) = 0;

 protected:
  ~EventSink() = default;
};

// The first and last byte a request asks for; no last: to the end.
struct ByteRange {
  uint64_t first = 0;
  std::optional<uint64_t> last{};
};

// What a GET carries beyond what every request carries (Accept: */*, the
// session's user agent, Pragma and Cache-Control no-cache).
struct RequestSpec {
  std::optional<ByteRange> range{};  // "Range: bytes=first-[last]", right after those
  // The host's extra lines, each "Name: value" without its CR LF, in order;
  // a CR or LF inside a line ends it there, and empty lines are left out.
  std::vector<std::string> headerLines{};
  // "If-Range: value" right after the range: the server sends the range only
  // while its file is still the one this validator names, else all of it.
  std::optional<std::string> ifRange{};
  // The headerLines go only to the host of the request's own URL: a request
  // that a redirect leads to another host (name, port or scheme) goes
  // without them.
  bool headerLinesOwnHost = false;
};

// A Content-Range field as the response gave it.  The numbers are read the
// way the first-response checks always have: after "bytes" (any case), an
// optionally signed decimal, a dash, another; values beyond 63 bits saturate.
struct ContentRange {
  std::string value{};  // trimmed, as sent
  bool bytes = false;   // the value starts with "bytes", in any case
  bool hasSpan = false;
  int64_t first = 0;      // with hasSpan
  int64_t last = 0;       // with hasSpan
  bool hasTotal = false;  // with hasSpan: a number after the '/' ("*" is none)
  int64_t total = 0;
};

// The final response's head, parsed once by the client.  Fields that occur
// more than once count by their first occurrence.
struct ResponseHead {
  uint32_t status = 0;  // 0 when the status line carries no 3-digit code
  // A head whose Content-Length fields are not all digits, exceed 63 bits or
  // disagree never gets here: the request fails with 12152 instead.
  std::optional<uint64_t> contentLength{};
  std::optional<std::string> acceptRanges{};  // trimmed, as sent
  std::optional<ContentRange> contentRange{};
  // What the server says about the file, each trimmed, as sent.
  std::optional<std::string> etag{};
  std::optional<std::string> lastModified{};
  std::optional<std::string> contentType{};
  std::optional<std::string> contentDisposition{};
  std::optional<std::string> retryAfter{};
  // Last-Modified as Unix seconds; Retry-After as the seconds it asks for.
  std::optional<int64_t> lastModifiedTime{};
  std::optional<int64_t> retryAfterSeconds{};
  // The URL this answer came from after the redirects the client followed;
  // empty when the client does not tell.
  std::string finalUrl{};
  bool chunked = false;                          // Transfer-Encoding names chunked
  std::optional<std::string> contentEncoding{};  // trimmed, as sent
};

// The result of a read that does not wait.
struct ReadResult {
  enum class Kind { kBytes, kPending, kEnd, kError };
  Kind kind = Kind::kEnd;
  // kBytes: body bytes inside the request's own buffer, valid until the next
  // read, send or close of the request.
  std::span<const char> bytes{};
  uint32_t error = 0;  // kError

  [[nodiscard]] static ReadResult data(std::span<const char> b) { return {Kind::kBytes, b, 0}; }
  [[nodiscard]] static ReadResult pending() { return {Kind::kPending, {}, 0}; }
  [[nodiscard]] static ReadResult end() { return {Kind::kEnd, {}, 0}; }
  [[nodiscard]] static ReadResult failed(uint32_t e) { return {Kind::kError, {}, e}; }
};

// The address of the server end of a request's connection.
struct PeerAddress {
  uint32_t error = 0;  // 0: address holds it; 10014: not IPv4; else the system's errno
  sockaddr_in address{};
};

class Request {
 public:
  // Closes the request if close() has not.
  virtual ~Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Starts the transfer.  0: pending, and one completed() follows once the
  // final response head is in or the request failed; else the error now
  // (and no call follows).
  [[nodiscard]] virtual uint32_t send() = 0;
  // The final response head; null until the send completed with 0.  Stays
  // as it is until the next send() or the end of the request object.
  [[nodiscard]] virtual const ResponseHead* head() const = 0;
  // What is there now: bytes, or pending (one completed() follows when
  // data, the end or an error arrives), or the end of the body, or the error
  // that ended the transfer.  A body shorter than its Content-Length simply
  // ends (the caller measures it); a chunked body cut before its last chunk
  // fails with 12030.
  [[nodiscard]] virtual ReadResult read() = 0;
  // As read(), lending at most `most` bytes (at least 1): a caller that
  // paces its reads takes only what it may, and the rest stays buffered.
  [[nodiscard]] virtual ReadResult readUpTo(size_t most) = 0;
  // Returns once the client has let go of the request: no completed() for it
  // runs any more or follows.  Later calls fail with kErrorInvalidHandle.
  virtual void close() noexcept = 0;
  // The peer of the request's connection, as it was when the head came in.
  [[nodiscard]] virtual PeerAddress peer() const = 0;

 protected:
  Request() = default;
};

struct OpenResult {
  std::unique_ptr<Request> request;  // null on failure
  uint32_t error = 0;
};

struct SessionSettings {
  std::string userAgent{};        // empty: no User-Agent line
  uint32_t connectTimeoutMs = 0;  // 0: libcurl's default
  uint32_t receiveTimeoutMs = 0;  // no byte for this long while a send or read waits: 12002
  // The host asked for https without certificate checks (an internal server
  // with a self-signed certificate): neither the chain nor the name is
  // verified.  Off unless a host sets it explicitly.
  bool tlsVerifyOff = false;
  // The session's connections resume each other's TLS sessions and reuse
  // each other's DNS answers, among requests with the same certificate
  // checks, trust store, proxy and credentials.
  bool shareTlsSessions = false;
  // As shareTlsSessions, and what was learnt is kept for the sessions the
  // process opens after this one (under the same rule).
  bool keepSessions = false;
  // As keepSessions, and the connections too: a later session with the same
  // settings takes over the connections this one leaves open, under the
  // same rule.
  bool keepConnections = false;
  // The most connections the session's requests open to one host (0: not
  // known); with keepConnections, a kept session's limit must allow them.
  uint32_t ownConnections = 0;
};

class Session {
 public:
  // Ends the session's I/O: requests still open get no call-back any more
  // (close them first; they stay safe to close and destroy afterwards).
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A GET for target; no network traffic yet.  An unopenable scheme fails
  // with kErrorUnrecognizedScheme.  sink outlives the request.
  [[nodiscard]] virtual OpenResult open(const Target& target, const RequestSpec& spec,
                                        EventSink& sink) = 0;

 protected:
  Session() = default;
};

struct SessionResult {
  std::unique_ptr<Session> session;  // null on failure
  uint32_t error = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // The process-wide per-server connection limit (2 until set); a session
  // takes the value in effect when it is opened as its per-host limit.
  [[nodiscard]] virtual uint32_t maxConnsPerServer() const = 0;
  // 0, or kErrorInvalidParameter for a limit of 0.
  [[nodiscard]] virtual uint32_t setMaxConnsPerServer(uint32_t value) = 0;

  [[nodiscard]] virtual SessionResult openSession(const SessionSettings& settings) = 0;
};

}  // namespace zebnet::net
