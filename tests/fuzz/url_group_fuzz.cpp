// Fuzzes URL cracking and the URL-group parser with arbitrary text.
//
// Cracking is all-or-nothing: on success every wanted component fits its
// buffer with its terminator and nothing past the terminator is touched; on
// failure no buffer is touched and the error is one of the cracker's codes.
// The host, path and extra information never hold a line break (they end up
// in the request line and the Host header).  The group parser either yields
// 1 to 10 http/https servers whose components are terminated inside their
// fields and whose object name fits the request, or fails with a code and a
// message.
//
// Input: byte 0 holds flags, bytes 1-5 the buffer sizes for the direct
// cracking of user, password, host, path and extra information (0: the
// component is not wanted); the rest is the text.  Flag bit 0 passes the
// text's length to the cracker instead of 0, bit 1 replaces the sizes with
// the group parser's own (128, 128, 256, 2048, 2048).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "job/download_object.h"
#include "platform/http_client.h"
#include "platform/last_error.h"
#include "platform/url.h"

namespace {

using zebnet::platform::UrlComponents;

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kGuard = 16;  // bytes past each buffer's size that must stay untouched

class StillClock final : public zebnet::platform::Clock {
 public:
  uint32_t GetTickCount() override { return 0; }
  void Sleep(uint32_t) override {}
  uint32_t WaitForMultipleObjects(uint32_t, zebnet::platform::Waitable* const*, uint32_t) override {
    return zebnet::platform::kWaitTimeout;
  }
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "url_group_fuzz: %s\n", what);
    std::abort();
  }
}

bool hasLineBreak(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\r' || text[i] == '\n') return true;
  }
  return false;
}

// One component buffer of a given size (0 = not wanted), with a guard zone.
struct Part {
  explicit Part(uint32_t size) : size(size), bytes(size + kGuard, kSentinel) {}
  [[nodiscard]] char* buffer() {
    return size == 0 ? nullptr : reinterpret_cast<char*>(bytes.data());
  }
  [[nodiscard]] bool untouchedFrom(size_t from) const {
    for (size_t i = from; i < bytes.size(); ++i) {
      if (bytes[i] != kSentinel) return false;
    }
    return true;
  }
  uint32_t size;
  uint32_t length = 0;
  std::vector<uint8_t> bytes;
};

void crackDirectly(const std::string& text, uint8_t flags, const uint8_t sizes[5]) {
  static constexpr uint32_t kGroupSizes[5] = {128, 128, 256, 2048, 2048};
  Part parts[5] = {
      Part(flags & 2 ? kGroupSizes[0] : sizes[0]), Part(flags & 2 ? kGroupSizes[1] : sizes[1]),
      Part(flags & 2 ? kGroupSizes[2] : sizes[2]), Part(flags & 2 ? kGroupSizes[3] : sizes[3]),
      Part(flags & 2 ? kGroupSizes[4] : sizes[4])};
  UrlComponents c;
  c.userName = parts[0].buffer();
  c.userNameLength = parts[0].size;
  c.password = parts[1].buffer();
  c.passwordLength = parts[1].size;
  c.hostName = parts[2].buffer();
  c.hostNameLength = parts[2].size;
  c.urlPath = parts[3].buffer();
  c.urlPathLength = parts[3].size;
  c.extraInfo = parts[4].buffer();
  c.extraInfoLength = parts[4].size;
  const auto length = (flags & 1) ? static_cast<uint32_t>(text.size()) : 0u;

  zebnet::platform::SetLastError(0);
  if (!zebnet::platform::InternetCrackUrlA(text.c_str(), length, &c)) {
    const uint32_t error = zebnet::platform::GetLastError();
    check(error == zebnet::platform::kErrorInvalidUrl ||
              error == zebnet::platform::kErrorUnrecognizedScheme ||
              error == zebnet::platform::kErrorInsufficientBuffer ||
              error == zebnet::platform::kErrorOutOfMemory,
          "a failed crack reports an unknown error");
    for (const Part& p : parts) check(p.untouchedFrom(0), "a failed crack wrote a buffer");
    return;
  }
  check(c.scheme >= zebnet::platform::kSchemeFtp && c.scheme <= zebnet::platform::kSchemeFile,
        "unknown scheme number");
  const uint32_t lengths[5] = {c.userNameLength, c.passwordLength, c.hostNameLength,
                               c.urlPathLength, c.extraInfoLength};
  for (int k = 0; k < 5; ++k) {
    Part& p = parts[k];
    if (p.size == 0) continue;
    check(lengths[k] < p.size, "component longer than its buffer");
    check(p.bytes[lengths[k]] == '\0', "component not terminated at its length");
    check(p.untouchedFrom(lengths[k] + 1), "write past a component's terminator");
    const char* s = reinterpret_cast<const char*>(p.bytes.data());
    // Credentials are decoded and may hold any byte; the rest goes on the wire as is.
    if (k >= 2) {
      check(std::strlen(s) == lengths[k], "embedded zero in host, path or extra");
      check(!hasLineBreak(s, lengths[k]), "line break in host, path or extra");
    }
  }
  if (c.extraInfoLength > 0 && parts[4].size != 0) {
    const char first = static_cast<char>(parts[4].bytes[0]);
    check(first == '?' || first == '#', "extra information starts with neither ? nor #");
  }
}

void parseGroup(const std::string& text) {
  StillClock clock;
  auto object = std::make_unique<::DownloadObject>(zebnet::platform::Environment{&clock, nullptr});
  object->status.succeed();
  object->status.withMessage([](char* text, size_t) { text[0] = '\0'; });
  if (!object->parseUrlGroup(text.c_str())) {
    check(object->status.code() != 0, "a failed parse left no code");
    check(object->status.message()[0] != '\0', "a failed parse left no message");
    check(object->serverCount == 0, "a failed parse kept servers");
    return;
  }
  check(object->serverCount >= 1 && object->serverCount <= zebnet::kMaxServers,
        "server count out of range");
  for (uint32_t i = 0; i < object->serverCount; ++i) {
    const zebnet::ServerEntry& s = object->servers[i];
    check(s.scheme == zebnet::platform::kSchemeHttp || s.scheme == zebnet::platform::kSchemeHttps,
          "a parsed server is neither http nor https");
    check(s.hostName[0] != '\0', "a parsed server has no host");
    const size_t host = strnlen(s.hostName, sizeof s.hostName);
    const size_t path = strnlen(s.urlPath, sizeof s.urlPath);
    const size_t extra = strnlen(s.extraInfo, sizeof s.extraInfo);
    check(host < sizeof s.hostName && path < sizeof s.urlPath && extra < sizeof s.extraInfo &&
              strnlen(s.userName, sizeof s.userName) < sizeof s.userName &&
              strnlen(s.password, sizeof s.password) < sizeof s.password,
          "component not terminated inside its field");
    check(path + extra <= 2048, "object name longer than the request allows");
    check(!hasLineBreak(s.hostName, host) && !hasLineBreak(s.urlPath, path) &&
              !hasLineBreak(s.extraInfo, extra),
          "line break in a parsed server");
    check(s.index == i && s.connect == nullptr && s.disabled == 0, "server record not fresh");
  }
  for (uint32_t i = object->serverCount; i < zebnet::kMaxServers; ++i) {
    check(object->servers[i].hostName[0] == '\0', "a server beyond the count was filled");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t flags = 0;
  uint8_t sizes[5] = {128, 128, 255, 255, 255};
  if (size >= 6) {
    flags = data[0];
    std::memcpy(sizes, data + 1, 5);
    data += 6;
    size -= 6;
  }
  // The interface takes zero-terminated strings: the text ends at its first zero.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  crackDirectly(text, flags, sizes);
  parseGroup(text);
  return 0;
}
