// Turning the outcome of a libcurl transfer into the client's error numbers.
#pragma once

#include <curl/curl.h>

#include <cstdint>

namespace zebnet::net::curl {

// What was known about the transfer when it failed, beyond libcurl's code.
struct FailureFacts {
  bool followingRedirect = false;  // the last complete head was a redirect libcurl acts on
  bool readingHead = false;        // a response head had started but not ended
  long tlsVerifyResult = 0;        // CURLINFO_SSL_VERIFYRESULT (0: the chain verified)
  long osErrno = 0;                // CURLINFO_OS_ERRNO
  int socketErrno = 0;             // why the connection's socket could not be opened
};

// Whether errno `error` says the process or the system has run out of a
// resource (descriptors, threads, memory, buffers), not that a peer failed.
[[nodiscard]] bool isLocalResourceError(long error) noexcept;

// Whether libcurl's result is the end of the body: CURLE_OK, or PARTIAL_FILE
// for a body shorter than its Content-Length (the reader measures it against
// that length).  A chunked body that ends without its last chunk has no
// length to be measured against: it is cut, and its transfer has failed.
[[nodiscard]] bool endsBody(CURLcode code, bool chunked) noexcept;

// The client error number for a failed transfer (code is not CURLE_OK).
[[nodiscard]] uint32_t mapTransferError(CURLcode code, const FailureFacts& facts) noexcept;

}  // namespace zebnet::net::curl
