// The file name a Content-Disposition field gives (RFC 6266): the extended
// `filename*` parameter (RFC 8187: UTF-8 or ISO-8859-1, percent-encoded)
// before the plain `filename` (a token or a quoted string).  The name comes
// back as UTF-8, as the server gave it: making it safe to use as a local
// name is the user's business, never this parser's.
#pragma once

#include <string>
#include <string_view>

namespace zebnet::net {

// The name, or "" when the field names none (or only one that cannot be
// read: a charset other than the two, a broken escape, bytes that are not
// UTF-8 in a UTF-8 value).
[[nodiscard]] std::string dispositionFileName(std::string_view value);

}  // namespace zebnet::net
