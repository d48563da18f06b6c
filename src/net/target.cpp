// URL parsing on libcurl's URL parser.  libcurl decides what is a well-formed
// URL; this layer adds the scheme names we recognise, the default ports, the
// split of the query and fragment into one "extra" part, and the size limits
// of each part.
#include "net/target.h"

#include <cctype>
#include <string>

#include "net/curl_raii.h"
#include "net/errors.h"

namespace zebnet::net {
namespace {

struct SchemeInfo {
  std::string_view name;
  Scheme scheme;
  uint16_t defaultPort;
};

constexpr SchemeInfo kSchemes[] = {
    {"ftp", Scheme::kFtp, 21},      {"gopher", Scheme::kGopher, 70}, {"http", Scheme::kHttp, 80},
    {"https", Scheme::kHttps, 443}, {"file", Scheme::kFile, 0},
};

TargetResult failed(uint32_t error) { return TargetResult{Target{}, error}; }

bool sameLetters(std::string_view text, std::string_view lowerName) {
  if (text.size() != lowerName.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lowerName[i]) return false;
  }
  return true;
}

// The scheme before the first ':' when the text starts with one (a letter,
// then letters, digits, '+', '-', '.'); null when it does not or when the
// scheme is not one we recognise.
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
    if (sameLetters(name, scheme.name)) return &scheme;
  }
  return nullptr;
}

// One part of a parsed URL: 0 with the text ("" when the part is absent), or
// the error when libcurl fails for another reason.
uint32_t getPart(CURLU* url, CURLUPart part, unsigned flags, std::string& out) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url, part, &raw, flags);
  const curl::CurlString text(raw);
  out.clear();
  switch (rc) {
    case CURLUE_OK:
      if (text) out = text.get();
      return kOk;
    case CURLUE_NO_USER:
    case CURLUE_NO_PASSWORD:
    case CURLUE_NO_PORT:
    case CURLUE_NO_QUERY:
    case CURLUE_NO_FRAGMENT:
    case CURLUE_NO_HOST:
      return kOk;
    case CURLUE_OUT_OF_MEMORY:
      return kErrorOutOfMemory;
    default:
      return kErrorInvalidUrl;
  }
}

// A port written in the URL; false when it is no number up to 65535.
bool parsePort(const std::string& text, uint16_t& port) {
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// Whether every part fits the room the mirror table has for it.
bool fitsRooms(const Target& t) {
  return t.user.size() < kUserRoom && t.password.size() < kPasswordRoom &&
         t.host.size() < kHostRoom && t.path.size() < kPathRoom && t.extra.size() < kExtraRoom;
}

}  // namespace

TargetResult parseTarget(std::string_view url) {
  const std::string text(url.substr(0, url.find('\0')));
  const SchemeInfo* scheme = findScheme(text);
  if (scheme == nullptr) return failed(kErrorUnrecognizedScheme);

  // Every scheme but file names a host: "scheme://host...".  libcurl would
  // read "http:///x" as the host "x"; that is no URL.
  if (scheme->scheme != Scheme::kFile) {
    const std::string_view rest = std::string_view(text).substr(scheme->name.size() + 1);
    if (rest.size() < 3 || rest.substr(0, 2) != "//" || rest[2] == '/') {
      return failed(kErrorInvalidUrl);
    }
  }
  if (!curl::ensureGlobalInit()) return failed(kErrorInvalidUrl);
  const curl::UrlPtr parsed(curl_url());
  if (!parsed) return failed(kErrorOutOfMemory);
  // Blanks are let through (a path may hold them; the request encodes
  // them), and the path is kept exactly as written.
  const CURLUcode rc =
      curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) {
    return failed(rc == CURLUE_OUT_OF_MEMORY ? kErrorOutOfMemory : kErrorInvalidUrl);
  }

  TargetResult result;
  Target& t = result.target;
  std::string port, query, fragment;
  // Credentials are handed over decoded: percent-encoding in them is URL
  // syntax, not part of the name or password sent to the server.
  const struct {
    CURLUPart part;
    unsigned flags;
    std::string* out;
  } parts[] = {
      {CURLUPART_USER, CURLU_URLDECODE, &t.user},
      {CURLUPART_PASSWORD, CURLU_URLDECODE, &t.password},
      {CURLUPART_HOST, 0, &t.host},
      {CURLUPART_PORT, 0, &port},
      {CURLUPART_PATH, 0, &t.path},
      {CURLUPART_QUERY, 0, &query},
      {CURLUPART_FRAGMENT, 0, &fragment},
  };
  for (const auto& part : parts) {
    if (const uint32_t error = getPart(parsed.get(), part.part, part.flags, *part.out)) {
      return failed(error);
    }
  }
  if (t.host.empty() && scheme->scheme != Scheme::kFile) return failed(kErrorInvalidUrl);
  // An IPv6 literal is the address, without the URL's brackets.
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') {
    t.host = t.host.substr(1, t.host.size() - 2);
  }
  t.port = scheme->defaultPort;
  if (!port.empty() && !parsePort(port, t.port)) return failed(kErrorInvalidUrl);
  // Neither '?' nor '#' can stand before the path, so the first of each in
  // the text starts the query and the fragment.
  const size_t queryAt = text.find('?');
  const size_t fragmentAt = text.find('#');
  if (queryAt < fragmentAt) t.extra = "?" + query;
  if (fragmentAt != std::string::npos) t.extra += "#" + fragment;

  if (!fitsRooms(t)) return failed(kErrorInsufficientBuffer);
  t.scheme = scheme->scheme;
  return result;
}

}  // namespace zebnet::net
