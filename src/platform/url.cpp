// URL cracking on libcurl's URL parser.  libcurl decides what is a well-formed
// URL; this layer adds the scheme numbers, the default ports, the split of
// the query and fragment into one "extra information" part, and the
// all-or-nothing copy into the caller's bounded buffers.
#include "platform/url.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/curl_raii.h"
#include "platform/http_client.h"
#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

struct SchemeInfo {
  std::string_view name;
  int32_t number;
  uint16_t defaultPort;
};

constexpr SchemeInfo kSchemes[] = {
    {"ftp", kSchemeFtp, 21},      {"gopher", kSchemeGopher, 70}, {"http", kSchemeHttp, 80},
    {"https", kSchemeHttps, 443}, {"file", kSchemeFile, 0},
};

bool fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// The scheme before the first ':' when the text starts with one (a letter,
// then letters, digits, '+', '-', '.'); null when it does not or when the
// scheme is not one of ours.
const SchemeInfo* findScheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return nullptr;
  const std::string_view name = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(name.front()))) return nullptr;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return nullptr;
  }
  for (const SchemeInfo& scheme : kSchemes) {
    if (name.size() != scheme.name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == scheme.name[i];
    }
    if (same) return &scheme;
  }
  return nullptr;
}

// One part of a parsed URL; false (error set) when libcurl fails for a reason
// other than the part being absent, which gives "".
bool getPart(CURLU* url, CURLUPart part, unsigned flags, std::string& out) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url, part, &raw, flags);
  curl::CurlString text(raw);
  out.clear();
  if (rc == CURLUE_OK) {
    if (text) out = text.get();
    return true;
  }
  switch (rc) {
    case CURLUE_NO_USER:
    case CURLUE_NO_PASSWORD:
    case CURLUE_NO_PORT:
    case CURLUE_NO_QUERY:
    case CURLUE_NO_FRAGMENT:
    case CURLUE_NO_HOST:
      return true;
    case CURLUE_OUT_OF_MEMORY:
      return fail(kErrorOutOfMemory);
    default:
      return fail(kErrorInvalidUrl);
  }
}

// Whether text fits a buffer of `size` bytes with its terminator (a null
// buffer wants nothing and always "fits").
bool fits(const char* buffer, uint32_t size, const std::string& text) {
  return buffer == nullptr || text.size() < size;
}

void store(char* buffer, uint32_t& length, const std::string& text) {
  if (buffer == nullptr) return;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  length = static_cast<uint32_t>(text.size());
}

}  // namespace

bool InternetCrackUrlA(const char* url, uint32_t length, UrlComponents* parts) {
  if (parts == nullptr) return fail(87);  // invalid parameter
  if (url == nullptr) return fail(kErrorInvalidUrl);
  const std::string text(url, length == 0 ? std::strlen(url) : strnlen(url, length));

  const SchemeInfo* scheme = findScheme(text);
  if (scheme == nullptr) return fail(kErrorUnrecognizedScheme);

  // Every scheme but file names a host: "scheme://host...".  libcurl would
  // read "http:///x" as the host "x"; that is no URL.
  if (scheme->number != kSchemeFile) {
    const std::string_view rest = std::string_view(text).substr(scheme->name.size() + 1);
    if (rest.size() < 3 || rest.substr(0, 2) != "//" || rest[2] == '/') {
      return fail(kErrorInvalidUrl);
    }
  }
  if (!curl::ensureGlobalInit()) return fail(kErrorInvalidUrl);
  const curl::UrlPtr parsed(curl_url());
  if (!parsed) return fail(kErrorOutOfMemory);
  // Blanks are let through (a path may hold them; the request encodes
  // them), and the path is kept exactly as written.
  const CURLUcode rc =
      curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK)
    return fail(rc == CURLUE_OUT_OF_MEMORY ? kErrorOutOfMemory : kErrorInvalidUrl);

  // Credentials are handed over decoded: percent-encoding in them is URL
  // syntax, not part of the name or password sent to the server.
  std::string user, password, host, port, path, query, fragment;
  if (!getPart(parsed.get(), CURLUPART_USER, CURLU_URLDECODE, user) ||
      !getPart(parsed.get(), CURLUPART_PASSWORD, CURLU_URLDECODE, password) ||
      !getPart(parsed.get(), CURLUPART_HOST, 0, host) ||
      !getPart(parsed.get(), CURLUPART_PORT, 0, port) ||
      !getPart(parsed.get(), CURLUPART_PATH, 0, path) ||
      !getPart(parsed.get(), CURLUPART_QUERY, 0, query) ||
      !getPart(parsed.get(), CURLUPART_FRAGMENT, 0, fragment)) {
    return false;
  }
  if (host.empty() && scheme->number != kSchemeFile) return fail(kErrorInvalidUrl);
  // An IPv6 literal is the address, without the URL's brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  uint32_t portNumber = scheme->defaultPort;
  if (!port.empty()) {
    portNumber = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return fail(kErrorInvalidUrl);
      portNumber = portNumber * 10 + static_cast<uint32_t>(c - '0');
      if (portNumber > 65535) return fail(kErrorInvalidUrl);
    }
  }
  // Neither '?' nor '#' can stand before the path, so the first of each in
  // the text starts the query and the fragment.
  std::string extra;
  const size_t queryAt = text.find('?');
  const size_t fragmentAt = text.find('#');
  if (queryAt < fragmentAt) extra = "?" + query;
  if (fragmentAt != std::string::npos) extra += "#" + fragment;

  if (!fits(parts->userName, parts->userNameLength, user) ||
      !fits(parts->password, parts->passwordLength, password) ||
      !fits(parts->hostName, parts->hostNameLength, host) ||
      !fits(parts->urlPath, parts->urlPathLength, path) ||
      !fits(parts->extraInfo, parts->extraInfoLength, extra)) {
    return fail(kErrorInsufficientBuffer);
  }
  parts->scheme = scheme->number;
  parts->port = static_cast<uint16_t>(portNumber);
  store(parts->userName, parts->userNameLength, user);
  store(parts->password, parts->passwordLength, password);
  store(parts->hostName, parts->hostNameLength, host);
  store(parts->urlPath, parts->urlPathLength, path);
  store(parts->extraInfo, parts->extraInfoLength, extra);
  return true;
}

}  // namespace zebnet::platform
