// Whether a URL libcurl is about to request is on the origin of the URL a
// request was made for: the same scheme, host name (compared without case)
// and port.  A redirect to any other origin is "another host" for the rule
// that keeps a host's own header lines to its own URL's host.
#pragma once

#include "net/target.h"

namespace zebnet::net::curl {

// False also when `url` cannot be read.
[[nodiscard]] bool onOriginOf(const Target& target, const char* url) noexcept;

}  // namespace zebnet::net::curl
