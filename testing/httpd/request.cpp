/*
 * Turns the buffered bytes of an HTTP/1.x request head into a ParsedRequest. Parsing restarts at
 * the front of the buffer on each call and keeps nothing in between, so the caller appends input
 * and calls again while the status is incomplete. The first non-empty line must be the request
 * line and the following ones are header fields. Keep-alive, range and body framing are derived
 * only after the blank line, because they need the whole header list. Body bytes stay with the
 * caller.
 */
#include "httpd/request.h"

#include <charconv>
#include <limits>

namespace zebnet::httpd {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// RFC 9110 token characters: what a method or a header name may consist of.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts digits only: from_chars takes no sign for an unsigned type, and the end check refuses
// "12x". That input still stores 12 in `value`, so callers must go by the return value.
bool parseDecimal(std::string_view s, uint64_t& value) {
  if (s.empty() || s.size() > 18) return false;  // 18 digits always fit an int64
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// True when the comma-separated header value contains `token` (case-insensitive).
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    if (equalsIgnoreCase(trimSpaces(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Bytes are compared as unsigned, so those from 0x80 up pass even where char is signed.
bool validTarget(std::string_view target) {
  if (target.empty()) return false;
  for (const char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return target.front() == '/' || target == "*" || target.find("://") != std::string_view::npos;
}

std::string pathOf(std::string_view target) {
  if (target.front() != '/') {  // absolute form: http://host/path
    const size_t scheme = target.find("://");
    if (scheme != std::string_view::npos) {
      const size_t slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

// Splits at the first two spaces, so a doubled space fails: it leaves either an empty target or a
// version that starts with a space.
bool parseRequestLine(std::string_view line, ParsedRequest& request) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!isToken(method) || !validTarget(target)) return false;
  if (version == "HTTP/1.0") {
    request.http10 = true;
  } else if (version != "HTTP/1.1") {
    return false;
  }
  // Stored as copies, because the caller may drop the buffer after parsing, as serveOne does when
  // it erases the consumed bytes.
  request.method = std::string(method);
  request.target = std::string(target);
  request.path = pathOf(target);
  return true;
}

// Only the first colon separates, so "Host: a:80" keeps "a:80" as its value. Empty values are
// accepted, and repeated names are all kept in arrival order.
bool parseHeaderLine(std::string_view line, HeaderList& headers) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimSpaces(line.substr(colon + 1));
  if (!isToken(name)) return false;  // also rejects folded lines and "Name :"
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  headers.emplace_back(std::string(name), std::string(value));
  return true;
}

// Derives keep-alive, range and body framing from the headers.
void interpretHeaders(ParsedRequest& request) {
  // A missing Connection header reads as an empty string, which holds no token: HTTP/1.1 then
  // stays open and HTTP/1.0 closes.
  const std::string connection = findHeader(request.headers, "Connection");
  request.keepAlive =
      request.http10 ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
  // The first Range field decides. One that parseRange refuses sets hasRange to false and does not
  // make the request malformed.
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoreCase(name, "Range")) {
      request.hasRange = parseRange(value, request.range);
      break;
    }
  }
  // Transfer-Encoding takes precedence: the return leaves Content-Length unread, and no chunked
  // body is decoded here.
  if (!findHeader(request.headers, "Transfer-Encoding").empty()) {
    request.unframedBody = true;
    return;
  }
  // A length that can't be parsed marks the body as unframed, since the start of the next request
  // can't be found without it.
  const std::string length = findHeader(request.headers, "Content-Length");
  if (!length.empty() && !parseDecimal(length, request.bodyLength)) request.unframedBody = true;
}

}  // namespace

// Returns the first match. A missing header and one with an empty value look the same to the
// caller.
std::string findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return {};
}

std::string RequestRecord::header(std::string_view name) const { return findHeader(headers, name); }

// Takes one range with an explicit start: "bytes=5-9" gives 5 and 9, "bytes=5-" gives 5 and -1.
// The suffix form "bytes=-500" fails on its empty start, and lists are refused. `range` is written
// only on success.
bool parseRange(std::string_view value, ByteRange& range) {
  value = trimSpaces(value);
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos ||
      !equalsIgnoreCase(trimSpaces(value.substr(0, equals)), "bytes")) {
    return false;
  }
  const std::string_view spec = trimSpaces(value.substr(equals + 1));
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return false;
  uint64_t start = 0;
  if (!parseDecimal(trimSpaces(spec.substr(0, dash)), start)) return false;
  const std::string_view endText = trimSpaces(spec.substr(dash + 1));
  int64_t end = -1;
  if (!endText.empty()) {
    uint64_t parsedEnd = 0;
    if (!parseDecimal(endText, parsedEnd) || parsedEnd < start) return false;
    end = static_cast<int64_t>(parsedEnd);
  }
  range.start = start;
  range.end = end;
  return true;
}

ParseResult parseRequestHead(std::string_view buffer, size_t maxHeadBytes) {
  ParseResult result;
  size_t pos = 0;
  bool sawRequestLine = false;
  while (true) {
    const size_t newline = buffer.find('\n', pos);
    // No complete line is left. With a limit of 32768, a buffer of exactly 32768 bytes still waits
    // for more and 32769 is too large.
    if (newline == std::string_view::npos) {
      result.status =
          buffer.size() > maxHeadBytes ? ParseStatus::kTooLarge : ParseStatus::kIncomplete;
      return result;
    }
    // The last newline accepted is at maxHeadBytes - 1, so `consumed` never exceeds the limit.
    // Body bytes buffered behind the blank line don't count.
    if (newline >= maxHeadBytes) {
      result.status = ParseStatus::kTooLarge;
      return result;
    }
    std::string_view line = buffer.substr(pos, newline - pos);
    // A bare LF also ends a line. Just one CR is removed, so any other CR makes the head malformed
    // below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = newline + 1;
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
      result.status = ParseStatus::kMalformed;
      return result;
    }
    if (!sawRequestLine) {
      if (line.empty()) continue;  // stray CRLF between requests
      if (!parseRequestLine(line, result.request)) {
        result.status = ParseStatus::kMalformed;
        return result;
      }
      sawRequestLine = true;
      continue;
    }
    if (line.empty()) break;
    if (!parseHeaderLine(line, result.request.headers)) {
      result.status = ParseStatus::kMalformed;
      return result;
    }
  }
  interpretHeaders(result.request);
  result.status = ParseStatus::kComplete;
  // One past the blank line's newline: "GET / HTTP/1.1" with its CRLF and an empty line gives 18.
  // Erasing that many bytes leaves the body or the next request at the front.
  result.consumed = pos;
  return result;
}

}  // namespace zebnet::httpd
