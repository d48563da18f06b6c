/*
 * Gathers what answers say into one ZnJobFacts, with a mutex held over each update and copy so
 * that a reader never sees half an answer. An accepted answer overwrites the facts about the file
 * but leaves the Retry-After entries, which build up per server until a reset. A fill hands out
 * the whole record at once.
 */
#include "engine/response_facts.h"

#include <cstring>
#include <string>

#include "net/content_disposition.h"

namespace zebnet::engine {

namespace {

// A text that does not fit is left out: a cut name or URL is another one.
template <size_t N>
void copyText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  // Size N is refused too, since the terminating NUL needs a place: a char[4] takes "abc", but
  // "abcd" leaves it empty.
  if (text.size() >= N || text.find('\0') != std::string::npos) return;
  std::memcpy(field, text.data(), text.size());
}

}  // namespace

std::string validatorText(const net::ResponseHead& head) {
  if (head.etag && !head.etag->empty() && head.etag->rfind("W/", 0) != 0) return *head.etag;
  if (head.lastModified && !head.lastModified->empty()) return *head.lastModified;
  return {};
}

void ResponseFacts::reset() {
  const std::lock_guard guard(mutex_);
  facts_ = ZnJobFacts{};
}

void ResponseFacts::accepted(const net::ResponseHead& head) {
  const std::lock_guard guard(mutex_);
  facts_.answered = 1;
  facts_.lastModified = head.lastModifiedTime ? *head.lastModifiedTime : 0;
  copyText(facts_.finalUrl, head.finalUrl);
  copyText(facts_.fileName,
           head.contentDisposition ? net::dispositionFileName(*head.contentDisposition) : "");
  copyText(facts_.contentType, head.contentType ? *head.contentType : "");
  copyText(facts_.validator, validatorText(head));
}

void ResponseFacts::answered(uint32_t server, const net::ResponseHead& head) {
  if (server >= ZN_FACTS_SERVERS || !head.retryAfterSeconds) return;
  const std::lock_guard guard(mutex_);
  // The bit tells a Retry-After of 0 from none sent; server 2 sets 0x4.
  facts_.retryAfterSent |= 1u << server;
  facts_.retryAfter[server] = *head.retryAfterSeconds;
}

void ResponseFacts::fill(ZnJobFacts& out) const {
  const std::lock_guard guard(mutex_);
  // The assignment below overwrites the whole struct, so the caller's own two fields are saved
  // first and put back.
  const uint32_t size = out.size;
  const uint64_t delivered = out.deliveredLength;
  out = facts_;
  out.size = size;
  out.deliveredLength = delivered;
}

}  // namespace zebnet::engine
