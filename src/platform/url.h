// URL cracking: splits a URL into scheme, credentials, host, port, path and
// extra information (query and fragment) into caller-provided buffers.
#pragma once

#include <cstdint>

namespace zebnet::platform {

inline constexpr int32_t kSchemeUnknown = -1;
inline constexpr int32_t kSchemeFtp = 1;
inline constexpr int32_t kSchemeGopher = 2;
inline constexpr int32_t kSchemeHttp = 3;
inline constexpr int32_t kSchemeHttps = 4;
inline constexpr int32_t kSchemeFile = 5;

// Each buffer/length pair: on entry the buffer's size in bytes (terminator
// included); on success the component's length without the terminator.  A
// null buffer means the component is not wanted.  A component that does not
// fit fails the whole call with 122 (kErrorInsufficientBuffer).
struct UrlComponents {
  int32_t scheme = kSchemeUnknown;  // out
  char* userName = nullptr;
  uint32_t userNameLength = 0;
  char* password = nullptr;
  uint32_t passwordLength = 0;
  char* hostName = nullptr;
  uint32_t hostNameLength = 0;
  uint16_t port = 0;  // out: from the URL, or the scheme's default
  char* urlPath = nullptr;
  uint32_t urlPathLength = 0;
  char* extraInfo = nullptr;  // "?query#fragment", empty when none
  uint32_t extraInfoLength = 0;
};

// length: bytes of url to use (0 = up to the terminator).  Returns false
// with GetLastError() = 12005 (invalid URL), 12006 (unrecognised scheme) or
// 122 (a component does not fit).  http, https, ftp, gopher and file are
// recognised schemes (ftp cracks fine; the caller decides what it accepts).
[[nodiscard]] bool InternetCrackUrlA(const char* url, uint32_t length, UrlComponents* parts);

}  // namespace zebnet::platform
