/*
 * Turns option text into numbers and digest bytes without floating point: rates and times are
 * split at the '.' and computed from the two digit strings as integers. splitDecimal lets only
 * digits through, so wholeNumber can fail on overflow alone and parseSeconds may subtract '0' from
 * a fraction digit. parseChecksum settles the kind first, because the kind fixes how many
 * hexadecimal digits must follow. Refused input yields nullopt or an error text, not a partial
 * value.
 */
#include "option_values.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <string>

namespace zebnet::zebget {
namespace {

// Keeps scale in parseRate at or below 10^9, which the bound on its 128-bit product relies on.
constexpr size_t kMaxRateDecimals = 9;

[[nodiscard]] bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A number written as digits, a '.' and digits, with either side possibly
// empty but not both.
struct Decimal {
  std::string_view whole;
  std::string_view fraction;
};

// Without a '.' the fraction is empty. A second '.' lands in the fraction and fails allDigits, so
// 1.2.3 is refused.
[[nodiscard]] std::optional<Decimal> splitDecimal(std::string_view text) {
  const size_t dot = text.find('.');
  Decimal d{text.substr(0, dot),
            dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1)};
  if (d.whole.empty() && d.fraction.empty()) return std::nullopt;
  if (!allDigits(d.whole) || !allDigits(d.fraction)) return std::nullopt;
  return d;
}

[[nodiscard]] std::optional<uint64_t> wholeNumber(std::string_view digits) {
  uint64_t value = 0;
  // An absent side counts as zero, which makes .5 and 2. readable.
  if (digits.empty()) return value;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Returns 0 for a character that is no suffix; parseRate uses that as its test.
[[nodiscard]] uint64_t rateMultiplier(char suffix) {
  switch (suffix) {
    case 'k':
    case 'K':
      return 1ull << 10;
    case 'm':
    case 'M':
      return 1ull << 20;
    case 'g':
    case 'G':
      return 1ull << 30;
    default:
      return 0;
  }
}

[[nodiscard]] bool hasNonZeroDigit(std::string_view digits) {
  return digits.find_first_not_of('0') != std::string_view::npos;
}

[[nodiscard]] std::optional<DigestKind> digestKindNamed(std::string_view name) {
  std::string lower;
  for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "md5") return DigestKind::kMd5;
  // "sha-256" is how other tools (and RFC 3230 digests) spell it.
  if (lower == "sha256" || lower == "sha-256") return DigestKind::kSha256;
  if (lower == "sha512" || lower == "sha-512") return DigestKind::kSha512;
  return std::nullopt;
}

// Counted in bytes; the hexadecimal text has twice as many digits.
[[nodiscard]] size_t digestLength(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5:
      return 16;
    case DigestKind::kSha256:
      return 32;
    case DigestKind::kSha512:
      return 64;
  }
  return 0;
}

}  // namespace

std::optional<uint64_t> parseRate(std::string_view text) {
  uint64_t multiplier = 1;
  if (!text.empty() && rateMultiplier(text.back()) != 0) {
    multiplier = rateMultiplier(text.back());
    text.remove_suffix(1);
  }
  const auto number = splitDecimal(text);
  if (!number || number->fraction.size() > kMaxRateDecimals) return std::nullopt;
  const auto whole = wholeNumber(number->whole);
  const auto fraction = wholeNumber(number->fraction);
  if (!whole || !fraction) return std::nullopt;
  uint64_t scale = 1;
  for (size_t i = 0; i < number->fraction.size(); ++i) scale *= 10;
  // (whole + fraction / scale) * multiplier, rounded down: at most 2^64 *
  // 10^9 * 2^30, well inside 128 bits.
  using Wide = unsigned __int128;
  // Multiplying before dividing keeps the fraction: 1.5k gives (1 * 10 + 5) * 1024 / 10 = 1536,
  // where dividing first would give 1024.
  const Wide bytes = (static_cast<Wide>(*whole) * scale + *fraction) * multiplier / scale;
  if (bytes > std::numeric_limits<uint64_t>::max()) return std::nullopt;
  const bool zeroWritten = !hasNonZeroDigit(number->whole) && !hasNonZeroDigit(number->fraction);
  // 0.5 rounds down to 0, which would read as no limit, so it is refused; 0.0 is a written zero
  // and passes.
  if (bytes == 0 && !zeroWritten) return std::nullopt;
  return static_cast<uint64_t>(bytes);
}

std::optional<uint32_t> parseSeconds(std::string_view text) {
  const auto number = splitDecimal(text);
  if (!number) return std::nullopt;
  // Leading zeros never make a number too long to read.
  std::string_view whole = number->whole;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() > 6) return std::nullopt;  // above 86400 however it goes on
  const auto seconds = wholeNumber(whole);
  if (!seconds || *seconds > kMaxTimeoutSeconds) return std::nullopt;
  uint64_t ms = *seconds * 1000;
  const std::string_view fraction = number->fraction;
  uint64_t scale = 100;
  // The first three digits weigh 100, 10 and 1 ms, so .25 adds 200 + 50.
  for (size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) {
    ms += static_cast<uint64_t>(fraction[i] - '0') * scale;
  }
  // A non-zero digit after the third adds one, so 0.0001 becomes 1 ms rather than a refused zero.
  if (fraction.size() > 3 && hasNonZeroDigit(fraction.substr(3))) ++ms;
  // The bound is tested again because 86400.5 passes the check on whole seconds.
  if (ms == 0 || ms > uint64_t{kMaxTimeoutSeconds} * 1000) return std::nullopt;
  return static_cast<uint32_t>(ms);
}

ChecksumResult parseChecksum(std::string_view text) {
  ChecksumResult result;
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    result.error = "needs TYPE=HEX";
    return result;
  }
  const auto kind = digestKindNamed(text.substr(0, eq));
  if (!kind) {
    result.error = "knows the types md5, sha256 and sha512";
    return result;
  }
  const std::string_view hex = text.substr(eq + 1);
  const size_t length = digestLength(*kind);
  // The exact length keeps the pairwise reads below inside hex.
  if (hex.size() != 2 * length) {
    result.error = *kind == DigestKind::kMd5      ? "needs 32 hexadecimal digits for md5"
                   : *kind == DigestKind::kSha256 ? "needs 64 hexadecimal digits for sha256"
                                                  : "needs 128 hexadecimal digits for sha512";
    return result;
  }
  Checksum checksum{*kind, std::vector<uint8_t>(length)};
  for (size_t i = 0; i < length; ++i) {
    const char* first = hex.data() + 2 * i;
    // Both characters must be used up: for 1g the conversion stops at the g, and end falls short
    // of first + 2.
    const auto [end, ec] = std::from_chars(first, first + 2, checksum.bytes[i], 16);
    if (ec != std::errc() || end != first + 2) {
      result.error = "needs hexadecimal digits only";
      return result;
    }
  }
  result.checksum = std::move(checksum);
  return result;
}

}  // namespace zebnet::zebget
