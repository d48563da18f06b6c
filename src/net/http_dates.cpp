/*
 * Turns header texts into whole seconds, leaving date parsing to curl_getdate and returning an
 * empty optional for what cannot be read.
 */
#include "net/http_dates.h"

#include <curl/curl.h>

#include <string>

namespace zebnet::net {

std::optional<int64_t> parseHttpDate(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // curl_getdate needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  const time_t when = curl_getdate(copy.c_str(), nullptr);
  if (when == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(when);
}

std::optional<int64_t> retryAfterDelay(std::string_view value, int64_t answered) {
  if (value.empty()) return std::nullopt;
  bool digits = true;
  for (const char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // A number past a year is as good as "not soon": kept at a year.
    constexpr int64_t kYear = 365LL * 24 * 3600;
    // Counts characters, leading zeros included, so std::stoll sees at most 999999999 and cannot
    // overflow.
    if (value.size() > 9) return kYear;
    const int64_t seconds = std::stoll(std::string(value));
    return seconds < kYear ? seconds : kYear;
  }
  const std::optional<int64_t> date = parseHttpDate(value);
  if (!date) return std::nullopt;
  return *date > answered ? *date - answered : 0;
}

}  // namespace zebnet::net
