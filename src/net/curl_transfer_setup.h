// The libcurl options of a request's transfer: what goes on the wire (an
// HTTP/1.1 GET with exactly the caller's header lines), how redirects, TLS
// and proxies are handled, and the callbacks that feed the transfer.
#pragma once

#include <curl/curl.h>

#include <string>

#include "net/target.h"

namespace zebnet::net::curl {

class Transfer;

// The URL the request asks for: scheme, host (bracketed when it is an IPv6
// address), port and the object name, with bytes that cannot stand in a URL
// (controls, blanks) percent-encoded.
[[nodiscard]] std::string requestUrl(const Target& target);

// Sets every option on the transfer's (freshly reset) easy handle.  Runs on
// the transfer's I/O thread.  CURLE_OK, or the first option that failed.
[[nodiscard]] CURLcode configureTransfer(Transfer& transfer);

}  // namespace zebnet::net::curl
