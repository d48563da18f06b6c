// The ANSI code page of the interface is 936 (GBK) on every platform.  These
// conversions use iconv (CP936 <-> UTF-16LE, CP936 <-> UTF-8).
#pragma once

#include <cstddef>
#include <string>

namespace zebnet::platform {

// True for a byte that starts a GBK double-byte character (0x81..0xFE).
[[nodiscard]] constexpr bool isGbkLeadByte(unsigned char c) noexcept {
  return c >= 0x81 && c <= 0xFE;
}

// Copies at most maxBytes bytes of the GBK string src into dst and always
// terminates it (dst needs maxBytes + 1 bytes).  A cut never ends in the lead
// byte of a double-byte character: that byte becomes the terminator instead.
// Returns the number of bytes copied.
size_t copyGbkBounded(char* dst, const char* src, size_t maxBytes) noexcept;

// Number of UTF-16 units of a zero-terminated wide string.
[[nodiscard]] size_t wideLength(const char16_t* s) noexcept;

// UTF-16 -> GBK into out (outBytes of room), terminator included; a
// character GBK cannot hold becomes '?', an unpaired surrogate likewise.
// The result is always terminated when outBytes > 0.  Returns false when
// some character had no GBK form (out still holds the converted text).
bool WideCharToMultiByte(const char16_t* in, char* out, size_t outBytes) noexcept;

// As above, but refuses (returns false, out emptied) when any character has
// no GBK form: for file names, which must never be created misnamed.
bool WideCharToMultiByteStrict(const char16_t* in, char* out, size_t outBytes) noexcept;

// GBK -> UTF-16 into out (outChars units of room), always terminated when
// outChars > 0; a text that does not fit is cut at a character boundary.
void MultiByteToWideChar(const char* in, char16_t* out, size_t outChars) noexcept;

// GBK -> UTF-8 (paths for open/unlink).  False with EILSEQ for invalid GBK.
[[nodiscard]] bool gbkToUtf8(const char* in, std::string& out);

// UTF-8 -> GBK (the CLI's arguments and tests).  False with EILSEQ when the
// text is not valid UTF-8 or has a character GBK cannot hold.
[[nodiscard]] bool utf8ToGbk(const std::string& in, std::string& out);

// UTF-16 -> UTF-8 with nothing replaced (the wide start's file names, which
// the file system holds as given).  False with EILSEQ, out emptied, when the
// text is not valid UTF-16 (a surrogate without its partner).
[[nodiscard]] bool utf16ToUtf8Strict(const char16_t* in, std::string& out);

// UTF-8 <-> UTF-16 helpers for tests and the CLI.
[[nodiscard]] std::u16string utf8ToUtf16(const std::string& in);
[[nodiscard]] std::string utf16ToUtf8(const std::u16string& in);

}  // namespace zebnet::platform
