/*
 * Converts text between UTF-8, UTF-16 and GBK, and tests it for malformed or control bytes. The
 * conversions from UTF-8 first pass their input through isValidUtf8, so later steps can rely on
 * its lead bytes without checking bounds again. Those to and from GBK open a Converter for the one
 * call; its run() either gives up at the first bad sequence or puts a replacement there.
 */
#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace zebnet::zebget {
namespace {

// The library's code page; glibc knows it under this name.
constexpr const char* kGbk = "CP936";

// One iconv conversion descriptor, closed on scope exit.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  [[nodiscard]] bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; on an invalid or unconvertible input sequence either
  // fails (replacement empty) or appends `replacement` and skips one byte.
  [[nodiscard]] std::optional<std::string> run(std::string_view in, std::string_view replacement) {
    if (!ok()) return std::nullopt;
    std::string out;
    std::vector<char> buffer(4 * in.size() + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (true) {
      char* dst = buffer.data();
      size_t dstLeft = buffer.size();
      // Only an empty input gets the null source, which resets the descriptor and succeeds with no
      // output.
      const size_t rc = iconv(cd_, srcLeft > 0 ? &src : nullptr, &srcLeft, &dst, &dstLeft);
      // Kept before the result is looked at: even a failing call may have converted the text ahead
      // of the bad byte.
      out.append(buffer.data(), static_cast<size_t>(dst - buffer.data()));
      if (rc != static_cast<size_t>(-1)) {
        if (srcLeft == 0) break;
        continue;
      }
      // The buffer was full; src already stands past the converted part, so the next round goes on
      // from there.
      if (errno == E2BIG) continue;
      // EILSEQ (invalid or unconvertible) or EINVAL (cut at the end).
      if (replacement.empty()) return std::nullopt;
      // GBK bytes 41 C4, cut after a lead byte, give "A" and one replacement.
      out.append(replacement);
      ++src;
      --srcLeft;
      if (srcLeft == 0) break;
    }
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

// One descriptor from GBK and one from UTF-16 are enough to load both modules. A failed open is
// not reported, as no conversion uses these descriptors.
GbkModuleHold::GbkModuleHold()
    : fromGbk_(iconv_open("UTF-8", kGbk)), fromUtf16_(iconv_open(kGbk, "UTF-16LE")) {}

GbkModuleHold::~GbkModuleHold() {
  for (void* cd : {fromGbk_, fromUtf16_}) {
    if (cd != reinterpret_cast<void*>(-1)) iconv_close(static_cast<iconv_t>(cd));
  }
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;  // truncated sequence
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<uint8_t>(text[i + k]);
      if ((cc & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // E0 80 80 decodes to 0, an overlong form; ED A0 80 to 0xD800, a surrogate; F4 90 80 80 to
    // 0x110000, past the last code point. Two-byte forms need no test, since a lead of C2 or more
    // gives at least 0x80.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if (c < 0xE0) {
      cp = c & 0x1Fu;
      extra = 1;
    } else if (c < 0xF0) {
      cp = c & 0x0Fu;
      extra = 2;
    } else {
      cp = c & 0x07u;
      extra = 3;
    }
    for (size_t k = 1; k <= extra; ++k) {
      cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3Fu);
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::optional<std::string> utf8ToGbk(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  Converter converter(kGbk, "UTF-8");
  return converter.run(text, {});
}

std::optional<std::string> utf8ToGbkLossy(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  Converter converter(kGbk, "UTF-8");
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // One character at a time, so that each one GBK lacks is one '?'.
    const auto converted = converter.run(text.substr(i, length), {});
    // run() returns nullopt for both a missing converter and an unconvertible character; only the
    // latter becomes '?'.
    if (!converted && !converter.ok()) return std::nullopt;
    out += converted ? *converted : std::string("?");
    i += length;
  }
  return out;
}

std::string gbkToUtf8(std::string_view text) {
  Converter converter("UTF-8", kGbk);
  // With a replacement given, run() fails only when the converter did not open.
  auto converted = converter.run(text, "\xEF\xBF\xBD");
  // Without a GBK converter in the C library, show the ASCII part at least.
  if (!converted) {
    std::string ascii;
    for (const char c : text) ascii.push_back(static_cast<uint8_t>(c) < 0x80 ? c : '?');
    return ascii;
  }
  return *converted;
}

std::string cat(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const auto piece : pieces) out.append(piece);
  return out;
}

bool hasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and count as control
    // characters.
    const auto u = static_cast<uint8_t>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace zebnet::zebget
