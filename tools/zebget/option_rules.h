// The value rules of the options that reach beyond one download of one file:
// -u, --proxy, --retry-wait and what may be combined with -i.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zebnet::zebget {

struct Options;

// The library keeps a user name and a password of at most this many bytes each.
inline constexpr size_t kMaxCredentialBytes = 127;

// Checks a `USER:PASS` or `USER` value of -u; the reason never repeats the value, since
// it holds a password.
[[nodiscard]] std::optional<std::string> checkUserOption(std::string_view value);

// Checks a --proxy URL: a scheme libcurl knows for proxies and a host, nothing
// blank or control. The reason does not repeat the URL (it may carry a password).
[[nodiscard]] std::optional<std::string> checkProxyUrl(std::string_view url);

// Seconds as --retry-wait takes them: 0, or what parseSeconds accepts; in ms.
[[nodiscard]] std::optional<uint32_t> parseWait(std::string_view text);

// The rules -i adds: the options that describe one file cannot go with a list.
// Returns the usage error or "".
[[nodiscard]] std::string checkListCombination(const Options& options, bool outputGiven);

// The rules of -o - (standard output): what it delivers cannot be continued,
// replaced or shared with other downloads, and nothing else may write to
// standard output.  `windowGiven`: --window was on the command line.
// Returns the usage error or "".
[[nodiscard]] std::string checkStdoutCombination(const Options& options, bool windowGiven);

}  // namespace zebnet::zebget
