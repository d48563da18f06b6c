// Decides what the server answers to one request: status, header block, which
// bytes form the body and whether the connection survives. Pure logic, so every
// fault combination can be checked without a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "httpd/faults.h"
#include "httpd/request.h"

namespace zebnet::httpd {

struct FileSpec {
  uint64_t size = 0;
  uint32_t seed = 1;
};

struct ResponsePlan {
  int status = 0;          // 0 for a raw response
  std::string head;        // status line, headers and the blank line (or the raw bytes)
  std::string textBody;    // the body of error and redirect answers
  bool generated = false;  // body is file bytes [bodyOffset, bodyOffset + bodyLength)
  uint32_t seed = 0;
  uint64_t bodyOffset = 0;
  uint64_t bodyLength = 0;  // bytes sent after the head (0 for HEAD)
  bool closeAfter = false;  // close once the response is out, announced or not
  bool chunked = false;     // the body goes out in chunks
  bool lastChunk = true;    // with chunked: the body is ended by the empty last chunk
};

[[nodiscard]] const char* reasonPhrase(int status);

// An HTTP date (IMF-fixdate) of Unix seconds, as the server writes them.
[[nodiscard]] std::string formatHttpDate(int64_t unixSeconds);
// The names Faults::Versions gives the version of `file`.
[[nodiscard]] std::string versionEtag(const FileSpec& file);
[[nodiscard]] std::string versionLastModified(const FileSpec& file);

// The answer to a request for `file` (nullopt: no such path) under `faults`.
[[nodiscard]] ResponsePlan planResponse(const ParsedRequest& request,
                                        const std::optional<FileSpec>& file, const Faults& faults);

// The answer to a request that could not be parsed (400, 431 ...): always closes.
[[nodiscard]] ResponsePlan planRejection(int status);

// Copies body bytes [position, position + n) of `plan` into `out`.
void fillBody(const ResponsePlan& plan, uint64_t position, uint8_t* out, size_t n);

}  // namespace zebnet::httpd
