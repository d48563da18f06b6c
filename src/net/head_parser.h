// The head of the response a request is receiving, built from the raw lines
// libcurl hands to its header callback, and turned once into the parsed
// ResponseHead the caller sees.  libcurl reports the heads of every response
// on the way (informational answers, redirects it follows, authentication
// rounds), so a status line starts the collection afresh and what is kept at
// the end is the head of the final response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace zebnet::net {

class HeadParser {
 public:
  enum class Line { kStatus, kField, kEnd, kIgnored };

  // One line as libcurl delivers it (CR LF included or not).
  Line add(std::string_view line);

  [[nodiscard]] bool started() const noexcept { return started_; }
  // The empty line that ends the head has been seen.
  [[nodiscard]] bool complete() const noexcept { return complete_; }
  [[nodiscard]] uint32_t status() const noexcept { return status_; }
  // Whether libcurl may still act on this head itself and go on to another
  // response: an informational answer, a redirect with a Location, or an
  // authentication challenge it may answer.  Such a head is taken as final
  // only once its body starts or the transfer ends.
  [[nodiscard]] bool mayBeSuperseded(bool haveCredentials) const;
  [[nodiscard]] bool isRedirect() const;
  // Whether the body comes in chunks: a Transfer-Encoding names "chunked".
  // Such a body is complete only with its last, empty chunk.
  [[nodiscard]] bool chunked() const;
  // Whether every Content-Length of the head can be trusted: each is all
  // digits, fits in 63 bits, and all of them give the same length.  libcurl
  // frames the body by one of them while a reader takes another, so a head
  // where they differ (or one libcurl reads differently) has no length at all.
  [[nodiscard]] bool contentLengthTrusted() const;

  // Value of the index-th field called name (ASCII case-insensitive),
  // trimmed; false when there is none.
  [[nodiscard]] bool find(std::string_view name, uint32_t index, std::string& value) const;

  // The head as the caller sees it (its Content-Length trusted).
  [[nodiscard]] ResponseHead parsed() const;

  void clear();

 private:
  bool started_ = false;
  bool complete_ = false;
  uint32_t status_ = 0;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A Content-Range value read as the first-response checks read it.
[[nodiscard]] ContentRange parseContentRange(std::string_view value);

}  // namespace zebnet::net
