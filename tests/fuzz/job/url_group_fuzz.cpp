// Fuzzes the URL parser and the URL-group parser with arbitrary text.
//
// A URL either parses into a target whose parts fit the rooms the mirror
// table has always given them (terminator included), or fails with one of
// the parser's codes.  The host, path and extra information never hold a
// zero or a line break (they end up in the request line and the Host
// header), and the extra information starts with '?' or '#'.  The group
// parser either yields 1 to 10 http/https servers whose object name fits
// the request, or fails with a code and a message.
//
// Input: bytes 0-5 are skipped (they once chose buffer sizes; the corpus
// keeps its layout); the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "job/download_object.h"
#include "net/errors.h"
#include "net/target.h"

namespace {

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

bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

bool wireSafe(const std::string& text) {
  return !hasLineBreak(text) && text.find('\0') == std::string::npos;
}

void parseDirectly(const std::string& text) {
  using namespace zebnet::net;
  const TargetResult got = parseTarget(text);
  if (got.error != 0) {
    check(got.error == kErrorInvalidUrl || got.error == kErrorUnrecognizedScheme ||
              got.error == kErrorInsufficientBuffer || got.error == kErrorOutOfMemory,
          "a failed parse reports an unknown error");
    return;
  }
  const Target& t = got.target;
  check(t.user.size() < kUserRoom && t.password.size() < kPasswordRoom &&
            t.host.size() < kHostRoom && t.path.size() < kPathRoom && t.extra.size() < kExtraRoom,
        "component longer than its room");
  check(wireSafe(t.host) && wireSafe(t.path) && wireSafe(t.extra),
        "zero or line break in host, path or extra");
  check(t.extra.empty() || t.extra[0] == '?' || t.extra[0] == '#',
        "extra information starts with neither ? nor #");
}

void parseGroup(const std::string& text) {
  StillClock clock;
  auto object = std::make_unique<::DownloadObject>(zebnet::engine::Environment{&clock, nullptr});
  object->status.succeed();
  object->status.withMessage([](char* text, size_t) { text[0] = '\0'; });
  zebnet::engine::JobSpec spec;
  const bool parsed = object->parseUrlGroup(text.c_str(), spec);
  if (!parsed) spec.targets.clear();  // as the start does: a failed group leaves no mirror
  object->run.begin(spec);
  if (!parsed) {
    check(object->status.code() != 0, "a failed parse left no code");
    check(object->status.message()[0] != '\0', "a failed parse left no message");
    check(object->run.mirrors().count() == 0, "a failed parse kept servers");
    return;
  }
  check(object->run.mirrors().count() >= 1 && object->run.mirrors().count() <= zebnet::kMaxServers,
        "server count out of range");
  for (uint32_t i = 0; i < object->run.mirrors().count(); ++i) {
    const zebnet::ServerEntry& s = object->run.mirrors()[i];
    const zebnet::net::Target& target = s.target();
    check(target.openable(), "a parsed server is neither http nor https");
    check(!target.host.empty(), "a parsed server has no host");
    check(target.path.size() + target.extra.size() <= 2048,
          "object name longer than the request allows");
    check(wireSafe(target.host) && wireSafe(target.path) && wireSafe(target.extra),
          "line break in a parsed server");
    check(s.index() == i && !s.chosen() && !s.disabled(), "server record not fresh");
  }
  for (uint32_t i = object->run.mirrors().count(); i < zebnet::kMaxServers; ++i) {
    check(object->run.mirrors()[i].target().host.empty(), "a server beyond the count was filled");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 6) {
    data += 6;
    size -= 6;
  }
  // The interface takes zero-terminated strings: the text ends at its first zero.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  parseDirectly(text);
  parseGroup(text);
  return 0;
}
