// What a test can make the server do wrong, per path or per request. Every knob is
// off by default, so a default Faults{} is a well-behaved server.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zebnet::httpd {

struct Faults {
  // Answer this status with a short text body instead of the file (404, 416, 500, 503,
  // 302 ...). 401 adds `WWW-Authenticate: Basic realm="t"`; 416 adds
  // `Content-Range: bytes */SIZE` when the path is a file; a 3xx carries `Location`
  // when redirectTo is set.
  int status = 0;
  // Answer 200 with the whole file even when a Range is asked.
  bool ignoreRange = false;
  bool omitAcceptRanges = false;
  bool omitContentRange = false;
  // Non-empty: send this Accept-Ranges value instead of "bytes" (e.g. "none", "Bytes").
  std::string acceptRangesValue{};
  // No Content-Length: the body ends when the server closes the connection.
  bool omitContentLength = false;
  // Announce Content-Length + delta while sending the true body, then close (the
  // framing is broken, so the connection cannot be reused).
  int64_t contentLengthDelta = 0;
  // After the whole body, send this many more bytes (0xEE) and close: more
  // than the Content-Length announced, or, with omitContentLength, a body
  // that runs on past the end of the file or range.
  uint64_t excessBodyBytes = 0;
  // Close the connection after this many body bytes (0: right after the headers).
  // No effect when the body is not longer than that.
  int64_t dropAfterBytes = -1;
  // Once stallAfterBytes body bytes are out, send nothing for stallMs, then go on.
  // A negative stallAfterBytes stalls before the response headers.
  uint32_t stallMs = 0;
  int64_t stallAfterBytes = 0;
  // Body bytes per second on this connection (0: the server default, unlimited
  // unless setDefaultRateLimit was called).
  uint64_t rateLimit = 0;
  // Answer 302 (or `status` when that is a 3xx) with `Location: redirectTo`.
  std::string redirectTo{};
  // Send exactly these bytes as the whole response, then close.
  std::string rawResponse{};
  // Appended after the server's own headers (a duplicate name is sent twice).  A
  // Content-Length among them breaks the framing: the connection closes after the
  // answer.
  std::vector<std::pair<std::string, std::string>> extraHeaders{};
  // Answer a satisfiable Range with 206 and as many bytes as asked, but taken
  // from the start of the file and labelled so: `Range: bytes=A-` on a file of
  // L bytes gets `Content-Range: bytes 0-(L-A-1)/L` and the first L-A bytes.
  // The length is right, the range starts elsewhere than asked.
  bool serveFromZeroAsRange = false;
  // status != 0: once `goodAnswers` requests to the path have been served from
  // its file (these faults set, no `status`, no redirect, no raw response),
  // every later request to the path is answered `status` instead, as if set in
  // `status` (401 adds its WWW-Authenticate).  The server counts per path;
  // clearLog restarts the count.
  struct StatusAfterGood {
    uint32_t goodAnswers = 0;
    int status = 0;
  };
  StatusAfterGood statusAfterGood{};
  // Send the body with `Transfer-Encoding: chunked` and no Content-Length, ended by
  // the last (empty) chunk.  dropAfterBytes then cuts the body without that chunk.
  bool chunked = false;
  // With chunked: never send the last chunk; the connection closes after the body
  // bytes (all of them, or dropAfterBytes), so only the end of the body is missing.
  bool omitLastChunk = false;
  // Non-empty: send this text as the Content-Length value ("12x",
  // "99999999999999999999", "-5") instead of the body's length; the body is the true
  // one and the connection closes after it.
  std::string contentLengthValue{};
  // Non-empty ("user:password"): a request whose Authorization is not exactly
  // `Basic ` + base64 of this text is answered 401 with
  // `WWW-Authenticate: Basic realm="t"`, before any other fault applies.
  std::string requireBasicAuth{};
  // Read the request and never answer it: not a byte goes out, and the
  // connection is held open until the client leaves or the server stops (a
  // mirror that accepts and then stays silent).
  bool neverAnswer = false;
  // The versions of the path's file as the server names them.  A version is
  // the file's seed and size: `ETag: "v<seed>-<size>"` (or its weak form)
  // and a Last-Modified that differs per seed go with each answer served
  // from the file.
  struct Versions {
    bool etag = false;
    bool weakEtag = false;  // W/"..." instead
    bool lastModified = false;
    // > 0: once this many answers to the path came from its file, the file
    // is replaced by another version: seed + 1, size + sizeDelta.  Counted
    // per path; clearLog restarts the count.
    uint32_t replaceAfter = 0;
    int64_t sizeDelta = 0;
    // Non-null: replaceAfter counts the answers of every server whose faults
    // hold this counter (the mirrors of a group, replaced all at once).  The
    // test owns it and keeps it beyond the servers.
    std::atomic<uint32_t>* groupAnswers = nullptr;
    // A Range with an If-Range that names another version gets the whole
    // current file with 200, as HTTP asks.  false: If-Range is ignored, and
    // the Range answered 206 as if asked without it.
    bool honourIfRange = true;
  };
  Versions versions{};
  // Non-empty: sent as Content-Disposition with the answers from the file.
  std::string contentDisposition{};
  // Non-empty: sent as Retry-After with every answer (seconds or an HTTP
  // date), with the server's Date beside it.
  std::string retryAfter{};
  // Non-zero: the response head goes out one byte at a time, this many ms
  // apart (a server that keeps a connection alive without ever finishing
  // its answer's head).  The body, if the client waits for it, follows as usual.
  uint32_t headTrickleMs = 0;
};

}  // namespace zebnet::httpd
