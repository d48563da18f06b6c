// Whether a TLS connection ended with the peer's close_notify.  A body that
// only the end of its connection delimits (no Content-Length, not chunked)
// is whole over TLS only when the server said so with close_notify: a TCP
// close alone may be anyone's on the path, and libcurl takes it for a clean
// end.  Each TLS context libcurl makes for a connection gets a flag that
// OpenSSL's alert callback raises on close_notify; a transfer takes the flag
// of its connection while it reads the body and looks at it at the end.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>

namespace zebnet::net::curl {

using CloseNotifyFlag = std::shared_ptr<const std::atomic<bool>>;

// CURLOPT_SSL_CTX_FUNCTION: gives the new context its flag and callback.
CURLcode onSslContext(CURL* easy, void* sslContext, void* user);

// The flag of the TLS connection `easy` reads from now; null when it is not
// on a TLS connection of OpenSSL's.
[[nodiscard]] CloseNotifyFlag closeNotifyFlagOf(CURL* easy);

}  // namespace zebnet::net::curl
