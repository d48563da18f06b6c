// How libcurl's results become client error numbers.
//
//   CURLcode                                          number
//   ------------------------------------------------  ---------------------------------
//   OPERATION_TIMEDOUT (28)                           12002 time-out
//   COULDNT_RESOLVE_HOST (6), COULDNT_RESOLVE_PROXY   12007 name not resolved
//   COULDNT_CONNECT (7), PROXY (97)                   12029 cannot connect
//   SEND_ERROR (55), RECV_ERROR (56)                  12031 reset when the system said
//                                                     ECONNRESET or EPIPE, else 12030
//   GOT_NOTHING (52), WEIRD_SERVER_REPLY (8),         12152 invalid server response
//   BAD_CONTENT_ENCODING (61), HTTP2 (16),
//   HTTP2_STREAM (92), RANGE_ERROR (33),
//   HTTP_RETURNED_ERROR (22), FILESIZE_EXCEEDED (63),
//   LOGIN_DENIED (67), AUTH_ERROR (94)
//   UNSUPPORTED_PROTOCOL (1)                          12156 while following a redirect (a
//                                                     Location to ftp:, file:, ...), else
//                                                     12152 (a reply that is not HTTP/1.x)
//   TOO_MANY_REDIRECTS (47)                           12156 redirect failed
//   URL_MALFORMAT (3)                                 12156 while following a redirect,
//                                                     else 12005 invalid URL
//   PEER_FAILED_VERIFICATION (60)                     12038 when only the name did not
//                                                     match, 12037 when a certificate has
//                                                     expired or is not yet valid, else
//                                                     12045 (untrusted CA, self-signed, ...)
//   SSL_CACERT_BADFILE (77), SSL_ISSUER_ERROR (83),   12045 invalid CA
//   SSL_CRL_BADFILE (82)
//   SSL_CONNECT_ERROR (35), SSL_CERTPROBLEM (58),     12157 secure channel error
//   SSL_CIPHER (59), USE_SSL_FAILED (64),
//   SSL_ENGINE_* (53, 54, 66), SSL_SHUTDOWN_FAILED
//   (80), SSL_PINNEDPUBKEYNOTMATCH (90),
//   SSL_INVALIDCERTSTATUS (91), SSL_CLIENTCERT (98)
//   OUT_OF_MEMORY (27)                                8 out of memory, except while a
//                                                     response head is being read: that is
//                                                     libcurl refusing an oversized head,
//                                                     12152
//   TOO_LARGE (100, newer libcurl: oversized head)    12152
//   PARTIAL_FILE (18) of a chunked body               12030 (no last chunk: cut)
//   anything else                                     12030 connection aborted
//
// CURLE_OK and PARTIAL_FILE of a body with a Content-Length (shorter than
// announced) are no failures: the body simply ends, and the reader decides
// whether it is short.
#include "net/curl_errors.h"

#include <cerrno>

#include "net/errors.h"

namespace zebnet::net::curl {
namespace {

// OpenSSL's X509_V_ERR_* values as CURLINFO_SSL_VERIFYRESULT reports them;
// spelt out here so that this layer needs no TLS library headers.
constexpr long kX509CertNotYetValid = 9;
constexpr long kX509CertHasExpired = 10;
constexpr long kX509HostnameMismatch = 62;
constexpr long kX509IpAddressMismatch = 64;

// libcurl checks the name itself once the chain has verified, and then
// leaves 0 or 1 (its own "failed" mark) as the verification result; a TLS
// library that checks the name reports a host name or IP address mismatch.
bool nameMismatchOnly(long verifyResult) noexcept {
  return verifyResult == 0 || verifyResult == 1 || verifyResult == kX509HostnameMismatch ||
         verifyResult == kX509IpAddressMismatch;
}

// A certificate outside its validity period, the leaf or one of its issuers.
// CRL dates are left out: a stale revocation list says nothing about the
// server's certificate.
bool outsideValidity(long verifyResult) noexcept {
  return verifyResult == kX509CertHasExpired || verifyResult == kX509CertNotYetValid;
}

// A certificate the peer presented but that does not pass verification.
uint32_t mapVerificationFailure(long verifyResult) noexcept {
  if (nameMismatchOnly(verifyResult)) return kErrorCertNameInvalid;
  if (outsideValidity(verifyResult)) return kErrorCertDateInvalid;
  return kErrorInvalidCa;
}

}  // namespace

bool isLocalResourceError(long error) noexcept {
  return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOBUFS ||
         error == ENOMEM;
}

bool endsBody(CURLcode code, bool chunked) noexcept {
  return code == CURLE_OK || (code == CURLE_PARTIAL_FILE && !chunked);
}

uint32_t mapTransferError(CURLcode code, const FailureFacts& facts) noexcept {
  switch (static_cast<int>(code)) {
    case CURLE_PARTIAL_FILE:
      return kErrorConnectionAborted;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      // No socket to connect with: the system's error, not the server's.
      if (isLocalResourceError(facts.socketErrno)) return static_cast<uint32_t>(facts.socketErrno);
      // The host that refused is the one a redirect named, not the mirror's.
      return facts.followingRedirect ? kErrorRedirectFailed : kErrorCannotConnect;
    case CURLE_PROXY:
      return kErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return facts.osErrno == ECONNRESET || facts.osErrno == EPIPE ? kErrorConnectionReset
                                                                   : kErrorConnectionAborted;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_RANGE_ERROR:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
    case 100:  // CURLE_TOO_LARGE, newer libcurl's answer to an oversized head
      return kErrorInvalidServerResponse;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return facts.followingRedirect ? kErrorRedirectFailed : kErrorInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrorRedirectFailed;
    case CURLE_URL_MALFORMAT:
      return facts.followingRedirect ? kErrorRedirectFailed : kErrorInvalidUrl;
    case CURLE_PEER_FAILED_VERIFICATION:
      return mapVerificationFailure(facts.tlsVerifyResult);
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
      return kErrorInvalidCa;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return kErrorSecureChannel;
    case CURLE_OUT_OF_MEMORY:
      return facts.readingHead ? kErrorInvalidServerResponse : kErrorOutOfMemory;
    default:
      return kErrorConnectionAborted;
  }
}

}  // namespace zebnet::net::curl
