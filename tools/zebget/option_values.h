// The values of zebget's options that are more than a plain number: a rate with
// curl's suffixes, a time in seconds with decimals, a digest named by its kind.
// Each parser takes the whole argument and refuses anything it does not use up.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zebnet::zebget {

// The longest time-out zebget passes on: one day, the library's own bound.
inline constexpr uint32_t kMaxTimeoutSeconds = 86400;

// A rate in bytes per second: digits, optionally a '.' and at most 9 more
// digits, optionally one suffix k/K (1024), m/M (1024^2) or g/G (1024^3), as
// curl's --limit-rate reads it. The result is rounded down to whole bytes; 0
// (no limit) only when the text is zero. nullopt: anything else, a rate that
// is not zero but below 1 byte/s, or one beyond 64 bits.
[[nodiscard]] std::optional<uint64_t> parseRate(std::string_view text);

// A time in seconds: digits, optionally a '.' and more digits (".5" and "2."
// too), as curl reads its time-outs. Returned in milliseconds, fractions of a
// millisecond rounded up. nullopt: anything else, zero, or more than
// kMaxTimeoutSeconds.
[[nodiscard]] std::optional<uint32_t> parseSeconds(std::string_view text);

enum class DigestKind { kMd5, kSha256, kSha512 };

struct Checksum {
  DigestKind kind = DigestKind::kMd5;
  std::vector<uint8_t> bytes;  // 16, 32 or 64 of them
};

// "TYPE=HEX": TYPE md5, sha256 or sha512 (also sha-256, sha-512; any case), HEX the digest's whole
// length in hexadecimal digits (32, 64 or 128, either case).
struct ChecksumResult {
  std::optional<Checksum> checksum;
  const char* error = "";  // when there is no checksum: what is wrong
};
[[nodiscard]] ChecksumResult parseChecksum(std::string_view text);

}  // namespace zebnet::zebget
