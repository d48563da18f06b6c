// An answer written as a server sends it (status, header fields, body) for
// the scripted client.  Its head goes through the client's own head parser,
// so the engine sees exactly what the real client would hand it, and a head
// whose Content-Length the client would not trust fails the request with
// 12152, as the real client's does.  Converts to FakeNetResponse wherever
// one is expected (respondAlways, a handler's result).
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/errors.h"
#include "net/head_parser.h"
#include "support/fake_net_client.h"

namespace zebnet::testing {

struct RawAnswer {
  uint32_t sendError = 0;      // the send's completion carries this
  uint32_t syncSendError = 0;  // send() itself fails with this (no completion)
  uint32_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // name, value
  std::string body{};
  size_t initial = 0;                // body bytes available when the send completes
  size_t chunk = 8192;               // bytes made available per read completion
  uint32_t readError = 0;            // after the body, reads fail with this
  bool stallAfterBody = false;       // after the body, reads stay pending, no completion comes
  net::PeerAddress peer{EBADF, {}};  // what peer() reports once the head is in
  bool silent = false;               // the send never completes

  operator FakeNetResponse() const {  // NOLINT(google-explicit-constructor)
    net::HeadParser parser;
    (void)parser.add("HTTP/1.1 200 OK");
    for (const auto& [name, value] : headers) (void)parser.add(name + ": " + value);
    (void)parser.add("");
    FakeNetResponse out;
    out.syncSendError = syncSendError;
    out.sendError = sendError;
    out.head = parser.parsed();
    out.head.status = status;
    if (out.sendError == 0 && !parser.contentLengthTrusted()) {
      out.sendError = net::kErrorInvalidServerResponse;
    }
    out.body = body;
    out.initial = initial;
    out.chunk = chunk;
    out.readError = readError;
    out.stallAfterBody = stallAfterBody;
    out.peer = peer;
    out.silent = silent;
    return out;
  }
};

// A mirror that answers as asked: 206 with the asked range of `file` to a
// ranged request, else 200 with the whole of it; no body bytes come with the
// head (set `initial`).
inline RawAnswer answerAsAsked(const FakeNetRequest& r, const std::string& file) {
  RawAnswer a;
  a.headers = {{"Accept-Ranges", "bytes"}};
  uint64_t first = 0;
  uint64_t last = file.size() - 1;
  if (r.spec.range) {
    first = r.spec.range->first;
    if (r.spec.range->last) last = *r.spec.range->last;
    a.status = 206;
    a.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" +
                                              std::to_string(last) + "/" +
                                              std::to_string(file.size())});
  }
  a.body = file.substr(first, last + 1 - first);
  a.headers.push_back({"Content-Length", std::to_string(a.body.size())});
  return a;
}

// The value of a header line of the request as it goes on the wire ("" when
// it has none): the Range line from the request's range, any other from the
// host's lines.
inline std::string addedHeader(const FakeNetRequest& request, const std::string& name) {
  if ((name == "Range" || name == "range") && request.spec.range) {
    const net::ByteRange& r = *request.spec.range;
    return "bytes=" + std::to_string(r.first) + "-" + (r.last ? std::to_string(*r.last) : "");
  }
  return request.header(name);
}

// The request's Range line as the client writes it ("Range: bytes=a-[b]"
// and CR LF), or "" when it asks for no range.
inline std::string rangeLine(const FakeNetRequest& request) {
  return request.spec.range ? "Range: " + addedHeader(request, "Range") + "\r\n" : "";
}

}  // namespace zebnet::testing
