/*
 * Collects a response head line by line and answers questions about it. add() sorts each raw line
 * into the shared state (started, complete, status, fields), and a status line wipes that state
 * first, so the queries describe just the latest head. Field names are compared without regard to
 * case, and parsed() copies what it finds into a ResponseHead. parsed() does not compare repeated
 * Content-Length fields; contentLengthTrusted() answers that separately. Nothing here locks, so
 * calls on one parser must not overlap when one of them changes it.
 */
#include "net/head_parser.h"

#include <cctype>
#include <ctime>
#include <limits>
#include <optional>

#include "net/http_dates.h"

namespace zebnet::net {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
    // can be, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "HTTP/1.1 206 Partial Content" -> 206; 0 when there is no 3-digit code.
uint32_t parseStatus(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = trim(line.substr(space + 1));
  if (rest.size() < 3) return 0;
  uint32_t code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return 0;
    code = code * 10 + static_cast<uint32_t>(rest[i] - '0');
  }
  // A fourth digit voids the code: "HTTP/1.1 2000" gives 0, while "HTTP/1.1 200OK" still gives
  // 200.
  if (rest.size() > 3 && std::isdigit(static_cast<unsigned char>(rest[3]))) return 0;
  return code;
}

// A Content-Length value: all digits (blanks around them already trimmed)
// and at most 2^63 - 1.
std::optional<uint64_t> parseLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value never passes kMax (9223372036854775807):
    // 922337203685477580 may still take a 7, but an 8 lowers the bound to ...579 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Whether a comma-separated list of codings names the chunked one.
bool namesChunked(std::string_view codings) {
  while (!codings.empty()) {
    const size_t comma = codings.find(',');
    // Without a further comma the count is npos and substr takes the rest. "gzip, chunked"
    // compares "gzip", then "chunked" with its blank trimmed.
    if (equalsIgnoreCase(trim(codings.substr(0, comma)), "chunked")) return true;
    if (comma == std::string_view::npos) break;
    codings.remove_prefix(comma + 1);
  }
  return false;
}

// ---- Content-Range numbers ------------------------------------------------

bool isBlank(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

size_t skipBlanks(std::string_view text, size_t at) noexcept {
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

// An optionally signed decimal at `at` (after white space), saturating at the
// ends of the range; the index after it, or npos when there are no digits.
size_t readNumber(std::string_view text, size_t at, int64_t& value) noexcept {
  at = skipBlanks(text, at);
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  // value is left untouched on this path, so the caller's default survives.
  if (at >= text.size() || !isDigit(text[at])) return std::string_view::npos;
  // Accumulate towards the sign so that the most negative value fits.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t result = 0;
  bool overflow = false;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    const int digit = text[at] - '0';
    // Digits after an overflow are still consumed, so the returned index lies past the whole
    // number and the caller finds the dash there.
    if (overflow) continue;
    // Division truncates towards zero, which suits both signs: -922337203685477580 may take an 8
    // and reach kMin exactly, while a 9 moves the bound to ...579 and saturates.
    if (negative ? result < (kMin + digit) / 10 : result > (kMax - digit) / 10) {
      overflow = true;
    } else {
      result = result * 10 + (negative ? -digit : digit);
    }
  }
  value = overflow ? (negative ? kMin : kMax) : result;
  return at;
}

}  // namespace

ContentRange parseContentRange(std::string_view value) {
  ContentRange range;
  range.value = std::string(value);
  // The value ends at a NUL byte, as the checks have always read it.
  value = value.substr(0, value.find('\0'));
  range.bytes = value.size() >= 5 && equalsIgnoreCase(value.substr(0, 5), "bytes");
  if (!range.bytes) return range;
  size_t at = readNumber(value, 5, range.first);
  if (at == std::string_view::npos) return range;
  at = skipBlanks(value, at);
  if (at >= value.size() || value[at] != '-') return range;
  if (readNumber(value, at + 1, range.last) == std::string_view::npos) return range;
  // For "bytes 0-499/1234" first is 0, last 499 and, below, total 1234. No order between the
  // numbers is enforced; hasSpan promises only that both were read.
  range.hasSpan = true;
  const size_t slash = value.find('/');
  range.hasTotal = slash != std::string_view::npos &&
                   readNumber(value, slash + 1, range.total) != std::string_view::npos;
  if (!range.hasTotal) range.total = 0;
  return range;
}

HeadParser::Line HeadParser::add(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Checked ahead of complete_, so the next response's head restarts the parser without an outside
  // clear().
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    clear();
    started_ = true;
    status_ = parseStatus(line);
    return Line::kStatus;
  }
  if (!started_ || complete_) return Line::kIgnored;  // trailers, or stray lines
  if (line.empty()) {
    complete_ = true;
    return Line::kEnd;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation belongs to the previous field.
    if (fields_.empty()) return Line::kIgnored;
    // The fold's leading blanks shrink to one space: "a" continued by "   b" becomes "a b".
    std::string& value = fields_.back().second;
    value += ' ';
    value += trim(line);
    return Line::kField;
  }
  // The first colon splits the line, so a value such as a URL keeps its own colons.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Line::kIgnored;
  fields_.emplace_back(std::string(trim(line.substr(0, colon))),
                       std::string(trim(line.substr(colon + 1))));
  return Line::kField;
}

bool HeadParser::isRedirect() const {
  std::string location;
  // A 3xx without Location, such as a usual 304, is not a redirect.
  return status_ >= 300 && status_ < 400 && find("Location", 0, location);
}

bool HeadParser::mayBeSuperseded(bool haveCredentials) const {
  if (status_ >= 100 && status_ < 200) return true;
  if (isRedirect()) return true;
  // Without credentials a 401 has nothing to be retried with, so its head is final at once.
  if (status_ == 401) return haveCredentials;
  return status_ == 407;  // a proxy from the environment may carry credentials
}

bool HeadParser::chunked() const {
  for (const auto& [name, value] : fields_) {
    if (equalsIgnoreCase(name, "Transfer-Encoding") && namesChunked(value)) return true;
  }
  return false;
}

bool HeadParser::contentLengthTrusted() const {
  std::optional<uint64_t> first;
  for (const auto& [name, value] : fields_) {
    if (!equalsIgnoreCase(name, "Content-Length")) continue;
    const std::optional<uint64_t> length = parseLength(value);
    // Numbers are compared, not text: "10" and "010" agree, while "5, 5" in one field fails on its
    // comma. A head with no Content-Length passes.
    if (!length || (first && *first != *length)) return false;
    first = length;
  }
  return true;
}

// index counts down over the matching fields. value is written only on success, so a miss leaves
// the caller's string as it was.
bool HeadParser::find(std::string_view name, uint32_t index, std::string& value) const {
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (!equalsIgnoreCase(fieldName, name)) continue;
    if (index == 0) {
      value = fieldValue;
      return true;
    }
    --index;
  }
  return false;
}

ResponseHead HeadParser::parsed() const {
  ResponseHead head;
  head.status = status_;
  head.chunked = chunked();
  std::string value;
  if (find("Content-Length", 0, value)) head.contentLength = parseLength(value);
  if (find("Accept-Ranges", 0, value)) head.acceptRanges = value;
  if (find("Content-Range", 0, value)) head.contentRange = parseContentRange(value);
  if (find("ETag", 0, value)) head.etag = value;
  if (find("Last-Modified", 0, value)) head.lastModified = value;
  if (find("Content-Type", 0, value)) head.contentType = value;
  if (find("Content-Disposition", 0, value)) head.contentDisposition = value;
  if (find("Retry-After", 0, value)) head.retryAfter = value;
  if (head.lastModified) head.lastModifiedTime = parseHttpDate(*head.lastModified);
  if (head.retryAfter) {
    // A Retry-After date is measured from the server's own Date where that parses, which keeps the
    // local clock's error out: 12:02:00 against a Date of 12:00:00 gives 120.
    std::optional<int64_t> answered;
    if (find("Date", 0, value)) answered = parseHttpDate(value);
    head.retryAfterSeconds = retryAfterDelay(
        *head.retryAfter, answered ? *answered : static_cast<int64_t>(::time(nullptr)));
  }
  if (find("Content-Encoding", 0, value)) head.contentEncoding = value;
  return head;
}

// status_ must be reset too, since isRedirect() and mayBeSuperseded() read it without looking at
// started_.
void HeadParser::clear() {
  started_ = false;
  complete_ = false;
  status_ = 0;
  fields_.clear();
}

}  // namespace zebnet::net
