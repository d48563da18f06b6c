// The dates and delays a response head carries: an HTTP date read as Unix
// seconds, and Retry-After (delay-seconds or an HTTP date) read as the delay
// it asks for, a date measured against the answer's own Date when it has one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zebnet::net {

// Unix seconds of an HTTP date (IMF-fixdate and the two obsolete forms).
[[nodiscard]] std::optional<int64_t> parseHttpDate(std::string_view text);

// The seconds a Retry-After value asks the client to wait: the number as it
// is, or the date less `answered` (the answer's Date, else the time it came),
// never below 0.  None for a value that is neither.
[[nodiscard]] std::optional<int64_t> retryAfterDelay(std::string_view value, int64_t answered);

}  // namespace zebnet::net
