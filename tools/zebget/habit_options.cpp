/*
 * Checks option values familiar from other downloaders and turns them into request header lines or
 * numbers. The results read in opposite ways: checkContinueAt returns a string to refuse a value,
 * while the two parse functions return nullopt to refuse one.
 */
#include "habit_options.h"

#include <algorithm>

#include "option_rules.h"
#include "option_values.h"

namespace zebnet::zebget {
namespace {

[[nodiscard]] bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character without the cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace

std::optional<std::string> checkContinueAt(std::string_view value) {
  if (value == "-") return std::nullopt;
  return "--continue-at takes only '-' (continue where the file ends, which zebget always "
         "does); it cannot start at another offset such as '" +
         std::string(value) + "'";
}

HeaderResult refererHeader(std::string_view url) {
  if (url.empty()) return {{}, "--referer needs a URL"};
  // A line break in the value would end this header and start another one in the request.
  if (hasControl(url)) return {{}, "--referer must not contain a control character or line break"};
  return {"Referer: " + std::string(url), {}};
}

HeaderResult cookieHeader(std::string_view cookies) {
  if (cookies.find('=') == std::string_view::npos) {
    return {{},
            "--cookie needs 'NAME=VALUE' pairs separated by '; '; zebget does not read a cookie "
            "file"};
  }
  if (hasControl(cookies)) {
    return {{}, "--cookie must not contain a control character or line break"};
  }
  return {"Cookie: " + std::string(cookies), {}};
}

std::optional<uint32_t> parseMaxTime(std::string_view text) { return parseSeconds(text); }

std::optional<uint32_t> parseProgressInterval(std::string_view text) { return parseWait(text); }

}  // namespace zebnet::zebget
