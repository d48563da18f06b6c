// The options people type from habit with other downloaders (curl's -C -, -e,
// -b, -m; wget's --no-clobber): what each value may be, and the request header
// it becomes. Flags that change nothing in zebget (-O, -L, -S) need no value
// and live in the option table alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zebnet::zebget {

// -C / --continue-at takes only "-": continue where the file ends, which is
// what zebget always does. Returns the reason a value is refused.
[[nodiscard]] std::optional<std::string> checkContinueAt(std::string_view value);

// The header line "Referer: URL" of -e / --referer, or the reason it is refused.
struct HeaderResult {
  std::string header;  // "Name: value"; empty when refused
  std::string error;
};
[[nodiscard]] HeaderResult refererHeader(std::string_view url);

// The header line "Cookie: NAME=VALUE; ..." of -b / --cookie. A value
// without '=' is a cookie file for curl, which zebget does not read.
[[nodiscard]] HeaderResult cookieHeader(std::string_view cookies);

// -m / --max-time S: the seconds as milliseconds (decimals allowed, above 0,
// at most a day), or nullopt.
[[nodiscard]] std::optional<uint32_t> parseMaxTime(std::string_view text);

// --progress-interval S: 0 (no status lines) or seconds as --max-time takes them.
[[nodiscard]] std::optional<uint32_t> parseProgressInterval(std::string_view text);

}  // namespace zebnet::zebget
