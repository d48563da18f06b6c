// Where a request goes: one URL of the group, parsed once when the job starts
// and kept with its mirror.  Nothing parses the URL again: the client builds
// the request from these parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zebnet::net {

// The schemes a URL may name.  Only http and https can be opened; the others
// parse (so the caller can tell "not ours" from "no URL at all").
enum class Scheme { kHttp, kHttps, kFtp, kGopher, kFile };

// Room of each part, terminator included, as the mirror table has always
// kept them: a longer part fails the parse with kErrorInsufficientBuffer.
inline constexpr size_t kUserRoom = 128;
inline constexpr size_t kPasswordRoom = 128;
inline constexpr size_t kHostRoom = 256;
inline constexpr size_t kPathRoom = 2048;
inline constexpr size_t kExtraRoom = 2048;

struct Target {
  Scheme scheme = Scheme::kHttp;
  std::string host{};   // an IPv6 literal without its brackets
  uint16_t port = 0;    // from the URL, or the scheme's default
  std::string path{};   // as written, "" when the URL has none
  std::string extra{};  // "?query#fragment" as written, "" when none
  std::string user{};   // decoded (percent-encoding is URL syntax)
  std::string password{};

  [[nodiscard]] bool secure() const noexcept { return scheme == Scheme::kHttps; }
  [[nodiscard]] bool openable() const noexcept {
    return scheme == Scheme::kHttp || scheme == Scheme::kHttps;
  }
  // What the request asks for: the path, then the query (the fragment stays
  // here: it never goes on the wire).
  [[nodiscard]] std::string objectName() const { return path + extra; }
};

struct TargetResult {
  Target target;
  uint32_t error = 0;  // 0, or 12005 invalid URL, 12006 unrecognised scheme, 122, 8
};

// Parses one URL: http, https, ftp, gopher and file are recognised schemes;
// every scheme but file must name a host ("scheme://host...").
[[nodiscard]] TargetResult parseTarget(std::string_view url);

}  // namespace zebnet::net
