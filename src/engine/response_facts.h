// What the servers said about the file, for the host's HttpGetJobFacts: the
// facts of the first answer the file is built from, and the last Retry-After
// of each server.  Written on the worker thread, read from any host thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "net/http_client.h"
#include "zebnet.h"

namespace zebnet::engine {

class ResponseFacts {
 public:
  // A new job: nothing known.
  void reset();
  // The first answer of a run was accepted (a start over from byte 0 makes
  // the next one the file's).
  void accepted(const net::ResponseHead& head);
  // Any answer of server `server` (its place in the URL group).
  void answered(uint32_t server, const net::ResponseHead& head);
  // Copies the facts into `out`'s response fields (deliveredLength and size
  // left alone).
  void fill(ZnJobFacts& out) const;

 private:
  mutable std::mutex mutex_;
  ZnJobFacts facts_{};
};

// The validator an answer names: its strong ETag, else its Last-Modified;
// "" when it gives neither.  A weak ETag ("W/...") names no byte-exact
// version and counts as none.
[[nodiscard]] std::string validatorText(const net::ResponseHead& head);

}  // namespace zebnet::engine
