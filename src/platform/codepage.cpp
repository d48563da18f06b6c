#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

constexpr const char* kGbk = "CP936";
constexpr const char* kUtf8 = "UTF-8";
// char16_t buffers hold their units in the machine's byte order.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One iconv conversion descriptor, closed with its owner.
class Converter {
 public:
  Converter(const char* to, const char* from) noexcept : cd_(iconv_open(to, from)) {
    if (!ok()) SetLastError(static_cast<uint32_t>(errno));
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  [[nodiscard]] bool ok() const noexcept { return cd_ != reinterpret_cast<iconv_t>(-1); }
  [[nodiscard]] iconv_t get() const noexcept { return cd_; }

 private:
  iconv_t cd_;
};

// What a lossy conversion puts in place of a character it cannot convert,
// and how many input bytes that character spans.
struct Fallback {
  std::string_view replacement;
  size_t (*skip)(const char* in, size_t left) noexcept;
};

size_t skipOneByte(const char*, size_t) noexcept { return 1; }

[[nodiscard]] char16_t unitAt(const char* p) noexcept {
  char16_t u;
  std::memcpy(&u, p, sizeof u);
  return u;
}

// A surrogate pair the target cannot hold is one character and is replaced
// once; an unpaired surrogate is a character of its own.
size_t skipUtf16Char(const char* in, size_t left) noexcept {
  if (left < 2) return left;
  const char16_t u = unitAt(in);
  if (u >= 0xD800 && u <= 0xDBFF && left >= 4) {
    const char16_t next = unitAt(in + 2);
    if (next >= 0xDC00 && next <= 0xDFFF) return 4;
  }
  return 2;
}

// U+FFFD, the replacement character, as the bytes of one char16_t.
constexpr auto kReplacementAsUtf16 = std::bit_cast<std::array<char, 2>>(char16_t{0xFFFD});

constexpr Fallback kToGbkFallback{"?", skipUtf16Char};
constexpr Fallback kUtf16ToUtf8Fallback{"\xEF\xBF\xBD", skipUtf16Char};
constexpr Fallback kToUtf16Fallback{{kReplacementAsUtf16.data(), kReplacementAsUtf16.size()},
                                    skipOneByte};

enum class Stop { kDone, kNoRoom, kInvalid };

// Converts as much of the input as the output holds.  Without a fallback an
// invalid or unconvertible character ends the conversion (kInvalid); with
// one it is replaced and `replaced` is set.  iconv writes whole characters
// only, so a conversion that runs out of room stops at a character boundary.
Stop convert(const Converter& cv, const char*& in, size_t& inLeft, char*& out, size_t& outLeft,
             const Fallback* fallback, bool& replaced) noexcept {
  while (inLeft > 0) {
    char* src = const_cast<char*>(in);  // iconv does not write its input
    const size_t rc = iconv(cv.get(), &src, &inLeft, &out, &outLeft);
    const int error = errno;
    in = src;
    if (rc != static_cast<size_t>(-1)) return Stop::kDone;
    if (error == E2BIG) return Stop::kNoRoom;
    if (fallback == nullptr) return Stop::kInvalid;
    // EILSEQ: a bad or unconvertible character; EINVAL: the input ends
    // inside a character, which is replaced as a whole.
    if (outLeft < fallback->replacement.size()) return Stop::kNoRoom;
    const size_t skip = error == EINVAL ? inLeft : std::min(inLeft, fallback->skip(in, inLeft));
    in += skip;
    inLeft -= skip;
    std::memcpy(out, fallback->replacement.data(), fallback->replacement.size());
    out += fallback->replacement.size();
    outLeft -= fallback->replacement.size();
    replaced = true;
  }
  return Stop::kDone;
}

// Whole-string conversion into a growing buffer.  False (EILSEQ) when the
// input is invalid and no fallback is given.
bool convertString(const char* to, const char* from, std::string_view input, std::string& result,
                   const Fallback* fallback) {
  result.clear();
  if (input.empty()) return true;
  const Converter cv(to, from);
  if (!cv.ok()) return false;
  result.resize(input.size() * 2 + 8);
  const char* in = input.data();
  size_t inLeft = input.size();
  size_t used = 0;
  bool replaced = false;
  for (;;) {
    char* out = result.data() + used;
    size_t outLeft = result.size() - used;
    const Stop stop = convert(cv, in, inLeft, out, outLeft, fallback, replaced);
    used = result.size() - outLeft;
    if (stop == Stop::kDone) break;
    if (stop == Stop::kInvalid) {
      result.clear();
      SetLastError(EILSEQ);
      return false;
    }
    result.resize(result.size() * 2);
  }
  result.resize(used);
  return true;
}

[[nodiscard]] bool isAscii(std::string_view s) noexcept {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

size_t copyGbkBounded(char* dst, const char* src, size_t maxBytes) noexcept {
  if (dst == nullptr) return 0;
  size_t n = 0;
  if (src != nullptr) {
    // Walk characters from the start: only the walk knows whether a byte in
    // the lead range starts a character or ends one.
    while (src[n] != '\0') {
      const bool pair = isGbkLeadByte(static_cast<unsigned char>(src[n])) && src[n + 1] != '\0';
      const size_t width = pair ? 2 : 1;
      if (n + width > maxBytes) break;
      n += width;
    }
    std::memcpy(dst, src, n);
  }
  dst[n] = '\0';
  return n;
}

size_t wideLength(const char16_t* s) noexcept {
  size_t n = 0;
  if (s != nullptr) {
    while (s[n] != 0) ++n;
  }
  return n;
}

bool WideCharToMultiByte(const char16_t* in, char* out, size_t outBytes) noexcept {
  if (out == nullptr || outBytes == 0) return wideLength(in) == 0;
  out[0] = '\0';
  if (in == nullptr) return true;
  const Converter cv(kGbk, kUtf16);
  if (!cv.ok()) return false;
  const char* src = reinterpret_cast<const char*>(in);
  size_t srcLeft = wideLength(in) * sizeof(char16_t);
  char* dst = out;
  size_t dstLeft = outBytes - 1;  // the terminator's byte
  bool replaced = false;
  (void)convert(cv, src, srcLeft, dst, dstLeft, &kToGbkFallback, replaced);
  *dst = '\0';
  return !replaced;
}

bool WideCharToMultiByteStrict(const char16_t* in, char* out, size_t outBytes) noexcept {
  if (out == nullptr || outBytes == 0) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  out[0] = '\0';
  if (in == nullptr) return true;
  const Converter cv(kGbk, kUtf16);
  if (!cv.ok()) return false;
  const char* src = reinterpret_cast<const char*>(in);
  size_t srcLeft = wideLength(in) * sizeof(char16_t);
  char* dst = out;
  size_t dstLeft = outBytes - 1;
  bool replaced = false;
  const Stop stop = convert(cv, src, srcLeft, dst, dstLeft, nullptr, replaced);
  if (stop != Stop::kDone) {
    // A name cut short is as wrong as a garbled one: refuse both.
    SetLastError(stop == Stop::kNoRoom ? kErrorInsufficientBuffer : EILSEQ);
    out[0] = '\0';
    return false;
  }
  *dst = '\0';
  return true;
}

void MultiByteToWideChar(const char* in, char16_t* out, size_t outChars) noexcept {
  if (out == nullptr || outChars == 0) return;
  out[0] = 0;
  if (in == nullptr) return;
  const Converter cv(kUtf16, kGbk);
  if (!cv.ok()) return;
  const char* src = in;
  size_t srcLeft = std::strlen(in);
  char* dst = reinterpret_cast<char*>(out);
  size_t dstLeft = (outChars - 1) * sizeof(char16_t);
  bool replaced = false;
  (void)convert(cv, src, srcLeft, dst, dstLeft, &kToUtf16Fallback, replaced);
  out[(dst - reinterpret_cast<char*>(out)) / static_cast<std::ptrdiff_t>(sizeof(char16_t))] = 0;
}

bool gbkToUtf8(const char* in, std::string& out) {
  out.clear();
  if (in == nullptr) {
    SetLastError(EINVAL);
    return false;
  }
  const std::string_view text(in);
  if (isAscii(text)) {  // the common case needs no converter
    out.assign(text);
    return true;
  }
  return convertString(kUtf8, kGbk, text, out, nullptr);
}

bool utf8ToGbk(const std::string& in, std::string& out) {
  if (isAscii(in)) {
    out = in;
    return true;
  }
  return convertString(kGbk, kUtf8, in, out, nullptr);
}

bool utf16ToUtf8Strict(const char16_t* in, std::string& out) {
  out.clear();
  if (in == nullptr) {
    SetLastError(EINVAL);
    return false;
  }
  // iconv refuses an unpaired surrogate (EILSEQ) and one that ends the text
  // (EINVAL, an incomplete character): without a fallback both are invalid.
  const std::string_view bytes(reinterpret_cast<const char*>(in),
                               wideLength(in) * sizeof(char16_t));
  return convertString(kUtf8, kUtf16, bytes, out, nullptr);
}

std::u16string utf8ToUtf16(const std::string& in) {
  std::string bytes;
  (void)convertString(kUtf16, kUtf8, in, bytes, &kToUtf16Fallback);
  std::u16string result(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(result.data(), bytes.data(), result.size() * sizeof(char16_t));
  return result;
}

std::string utf16ToUtf8(const std::u16string& in) {
  std::string result;
  const std::string_view bytes(reinterpret_cast<const char*>(in.data()),
                               in.size() * sizeof(char16_t));
  (void)convertString(kUtf8, kUtf16, bytes, result, &kUtf16ToUtf8Fallback);
  return result;
}

}  // namespace zebnet::platform
