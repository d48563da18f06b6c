/*
 * Takes a URL apart with libcurl's own parser and compares scheme, host and port with the
 * target's, where a step that fails counts as a different origin. The parser handle and the
 * strings read from it sit in owning pointers, so every early return frees them.
 */
#include "net/curl_origin.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace zebnet::net::curl {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct PartDeleter {
  void operator()(char* part) const noexcept { curl_free(part); }
};
using PartPtr = std::unique_ptr<char, PartDeleter>;

// libcurl allocates the string it hands out, so the caller gets it as an owner; null means the
// part is absent or could not be read.
[[nodiscard]] PartPtr part(CURLU* url, CURLUPart which, unsigned flags) noexcept {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK) return nullptr;
  return PartPtr(value);
}

[[nodiscard]] bool equalNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool onOriginOf(const Target& target, const char* url) noexcept {
  if (url == nullptr) return false;
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // With no flags set, a URL without a scheme fails to parse instead of having one guessed.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return false;
  const PartPtr scheme = part(parsed.get(), CURLUPART_SCHEME, 0);
  const PartPtr host = part(parsed.get(), CURLUPART_HOST, 0);
  const PartPtr port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return false;
  if (!equalNoCase(scheme.get(), target.secure() ? "https" : "http")) return false;
  std::string_view name(host.get());
  // An IPv6 literal comes in brackets; the target keeps it without.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  // A target port of 0 stands for the scheme's default, so both sides compare as explicit numbers.
  const uint16_t ownPort = target.port != 0 ? target.port : (target.secure() ? 443 : 80);
  return equalNoCase(name, target.host) && std::strtoul(port.get(), nullptr, 10) == ownPort;
}

}  // namespace zebnet::net::curl
