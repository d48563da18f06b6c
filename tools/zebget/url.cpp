#include "url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "text.h"

namespace zebnet::zebget {
namespace {

// The library copies the parts of a URL into buffers of these sizes, the
// terminator included, and refuses the URL (error 122) when a part does not
// fit; its user name and password are counted decoded, its host decoded and
// without the brackets of an IPv6 address.  A URL that passes is then
// refused (error -2) when its path and query together exceed
// kMaxPathAndQuery.
constexpr size_t kUserNameBuffer = 128;
constexpr size_t kPasswordBuffer = 128;
constexpr size_t kHostBuffer = 256;
constexpr size_t kPathBuffer = 2048;
constexpr size_t kQueryBuffer = 2048;
constexpr size_t kMaxPathAndQuery = 2048;

[[nodiscard]] bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

[[nodiscard]] int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Position just past "scheme://", or 0 when the scheme is not http or https.
[[nodiscard]] size_t authorityStart(std::string_view url) {
  if (startsWithNoCase(url, "http://")) return 7;
  if (startsWithNoCase(url, "https://")) return 8;
  return 0;
}

[[nodiscard]] std::string tooLong(std::string_view part, size_t buffer) {
  return cat({"has a ", part, " longer than ", std::to_string(buffer - 1), " bytes"});
}

// The host's length as the library stores it: decoded, and an IPv6 address
// without its brackets and zone.
[[nodiscard]] size_t hostLength(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view address = host.substr(1, host.size() - 2);
    return address.substr(0, address.find('%')).size();
  }
  return percentDecode(host).size();
}

// The user name and password before the last '@' of the authority (at),
// split at their first ':', each counted decoded.
[[nodiscard]] std::string checkCredentialLengths(std::string_view authority, size_t at) {
  if (at == std::string_view::npos) return {};
  const std::string_view userInfo = authority.substr(0, at);
  const size_t colon = userInfo.find(':');
  if (percentDecode(userInfo.substr(0, colon)).size() >= kUserNameBuffer) {
    return tooLong("user name", kUserNameBuffer);
  }
  if (colon != std::string_view::npos &&
      percentDecode(userInfo.substr(colon + 1)).size() >= kPasswordBuffer) {
    return tooLong("password", kPasswordBuffer);
  }
  return {};
}

// Checks the path and query (from the first '/' or '?' after the host, the
// fragment already dropped) against the library's buffers.
[[nodiscard]] std::string checkPathAndQuery(std::string_view rest) {
  const size_t queryAt = rest.find('?');
  const std::string_view query = queryAt == std::string_view::npos ? "" : rest.substr(queryAt);
  // The library reads an empty path as "/".
  const size_t pathBytes = std::max<size_t>(rest.size() - query.size(), 1);
  if (pathBytes >= kPathBuffer) return tooLong("path", kPathBuffer);
  if (query.size() >= kQueryBuffer) return tooLong("query", kQueryBuffer);
  if (pathBytes + query.size() > kMaxPathAndQuery) {
    return "has a path and query longer than 2048 bytes";
  }
  return {};
}

// Checks "user:password@host:port"; returns the reason it is unusable, or "".
[[nodiscard]] std::string checkAuthority(std::string_view authority) {
  const size_t at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = hostPort;
  std::string_view port;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return "has an unclosed '[' in its host";
    host = hostPort.substr(0, close + 1);
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return "has junk after its host";
      port = hostPort.substr(close + 2);
    }
  } else if (const size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return "has no host";
  if (std::string why = checkCredentialLengths(authority, at); !why.empty()) return why;
  if (hostLength(host) >= kHostBuffer) return tooLong("host", kHostBuffer);
  if (hostPort.size() != host.size()) {
    if (port.empty() || port.size() > 5) return "has a bad port";
    uint32_t value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return "has a bad port";
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return "has a port outside 1-65535";
  }
  return {};
}

// "example.org:8080/f" or "[::1]/f": no "://", nothing blank, and up to the
// first '/' or '?' only what a host, a port and user information are made of.
[[nodiscard]] bool looksLikeHostFirst(std::string_view text) {
  if (text.empty() || text.find("://") != std::string_view::npos) return false;
  const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  if (authority.empty()) return false;
  return std::all_of(authority.begin(), authority.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' ||
           c == '@' || c == '%' || c == '_' || c == '~';
  });
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

PreparedUrl prepareUrl(std::string_view url) {
  PreparedUrl result;
  const size_t start = authorityStart(url);
  if (start == 0 && looksLikeHostFirst(url)) {
    result = prepareUrl("http://" + std::string(url));
    result.assumedHttp = !result.url.empty();
    return result;
  }
  if (start == 0) {
    result.error = "is not an http:// or https:// URL";
    return result;
  }
  if (!isValidUtf8(url)) {
    result.error = "is not valid UTF-8";
    return result;
  }
  std::string encoded;
  for (const char c : url) {
    const auto u = static_cast<uint8_t>(c);
    if (c == '#') break;  // fragments stay with the client
    if (u <= 0x20 || u == 0x7F) {
      result.error = "contains a blank or control character (encode it as %XX)";
      return result;
    }
    if (c == ';') {
      result.error = "contains ';', which separates mirrors (encode it as %3B)";
      return result;
    }
    if (u >= 0x80) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      encoded.push_back('%');
      encoded.push_back(kHex[u >> 4]);
      encoded.push_back(kHex[u & 0x0F]);
    } else {
      encoded.push_back(c);
    }
  }
  std::string_view rest = std::string_view(encoded).substr(start);
  const size_t pathStart = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, pathStart);
  if (std::string why = checkAuthority(authority); !why.empty()) {
    result.error = std::move(why);
    return result;
  }
  const std::string_view pathAndQuery =
      pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
  if (std::string why = checkPathAndQuery(pathAndQuery); !why.empty()) {
    result.error = std::move(why);
    return result;
  }
  result.url = std::move(encoded);
  return result;
}

std::string maskPassword(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
  return cat({url.substr(0, start + colon + 1), "***", url.substr(start + at)});
}

std::string withoutCredentials(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return cat({url.substr(0, start), url.substr(start + at + 1)});
}

std::string hostAndPort(std::string_view url) {
  const size_t start = authorityStart(url);
  const std::string_view rest = url.substr(start);
  std::string_view hostPort = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = hostPort.rfind('@'); at != std::string_view::npos) {
    hostPort = hostPort.substr(at + 1);
  }
  const size_t close = hostPort.rfind(']');
  const size_t colon = hostPort.rfind(':');
  const bool hasPort = colon != std::string_view::npos &&
                       (close == std::string_view::npos || colon > close) &&
                       colon + 1 < hostPort.size();
  if (hasPort) return std::string(hostPort);
  const std::string_view host = colon != std::string_view::npos && colon + 1 == hostPort.size()
                                    ? hostPort.substr(0, colon)
                                    : hostPort;
  return cat({host, start == 8 ? ":443" : ":80"});
}

std::string defaultOutputName(std::string_view url) {
  const size_t start = authorityStart(url);
  std::string_view rest = url.substr(start);
  const size_t pathStart = rest.find('/');
  std::string_view path =
      pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);

  // Any UTF-8 name can be created (the library takes wide paths exactly);
  // bytes that are not UTF-8 once decoded keep their encoded form.
  std::string name = percentDecode(segment);
  if (!isValidUtf8(name)) name = std::string(segment);
  for (char& c : name) {
    const auto u = static_cast<uint8_t>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "index.html";
  return name;
}

}  // namespace zebnet::zebget
