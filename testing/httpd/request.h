// HTTP/1.1 request heads as the test server reads them: a bounded, strict parser
// that never trusts the client, and the record a test inspects afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zebnet::httpd {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Value of the first header named `name` (ASCII case-insensitive), "" when absent.
[[nodiscard]] std::string findHeader(const HeaderList& headers, std::string_view name);

// One request as the server saw it.
struct RequestRecord {
  std::string method;
  std::string target;  // as sent: path and query
  HeaderList headers;  // in order, names as sent
  [[nodiscard]] std::string header(std::string_view name) const;
  uint64_t connectionId = 0;   // 1, 2, ... per accepted TCP connection
  uint32_t requestNumber = 0;  // 1-based count of requests to this path
  bool hasRange = false;       // a single `bytes=N-` or `bytes=N-M` range was asked
  uint64_t rangeStart = 0;
  int64_t rangeEnd = -1;  // -1 when open-ended
};

struct ByteRange {
  uint64_t start = 0;
  int64_t end = -1;  // inclusive; -1 when open-ended
};

// Parses a Range value of the forms `bytes=N-` and `bytes=N-M` (unit case-insensitive,
// optional spaces). Anything else, several ranges and suffix ranges included, is
// "no usable range": such a request is answered with the whole file, as a server
// that does not support the form would.
[[nodiscard]] bool parseRange(std::string_view value, ByteRange& range);

struct ParsedRequest {
  std::string method;
  std::string target;
  std::string path;  // target without query or fragment; the key for files and faults
  HeaderList headers;
  bool http10 = false;
  bool keepAlive = true;
  bool hasRange = false;
  ByteRange range;
  uint64_t bodyLength = 0;    // a request body that must be skipped before the next request
  bool unframedBody = false;  // Transfer-Encoding or a bad Content-Length: cannot resync
};

enum class ParseStatus { kIncomplete, kComplete, kMalformed, kTooLarge };

struct ParseResult {
  ParseStatus status = ParseStatus::kIncomplete;
  size_t consumed = 0;  // bytes of the head, valid when complete
  ParsedRequest request;
};

// Parses the request head at the start of `buffer`. Lines may end in CRLF or a bare
// LF; empty lines before the request line are skipped. A head longer than
// maxHeadBytes is kTooLarge whether or not it is complete.
[[nodiscard]] ParseResult parseRequestHead(std::string_view buffer, size_t maxHeadBytes);

}  // namespace zebnet::httpd
