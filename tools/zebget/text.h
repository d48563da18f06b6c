// Text conversions at zebget's edges: the command line is UTF-8, the library's
// wide entry point takes UTF-16, and the library's own messages are GBK.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zebnet::zebget {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool isValidUtf8(std::string_view text);

// UTF-8 -> UTF-16; nullopt when the text is not valid UTF-8.
[[nodiscard]] std::optional<std::u16string> utf8ToUtf16(std::string_view text);

// UTF-8 -> GBK (code page 936); nullopt when the text is not valid UTF-8 or holds a
// character GBK cannot represent. The library stores file names and tags in GBK,
// so this tells in advance whether a name survives the trip.
[[nodiscard]] std::optional<std::string> utf8ToGbk(std::string_view text);

// UTF-8 -> GBK with '?' for each character GBK cannot represent: the form the
// library shows a wide file name in, and measures against its 260-byte bound.
// nullopt when the text is not valid UTF-8.
[[nodiscard]] std::optional<std::string> utf8ToGbkLossy(std::string_view text);

// GBK -> UTF-8 for display. Bytes that are not valid GBK become U+FFFD, so a
// message is always shown, even one cut in the middle of a character.
[[nodiscard]] std::string gbkToUtf8(std::string_view text);

// Keeps glibc's GBK and UTF-16 conversion modules loaded while it lives.
// Every conversion, zebget's and the library's, opens and closes a descriptor
// of its own; with several downloads at once the last close on one thread
// would unload a module while another thread loads it again: a dlopen each
// time, and an unload ThreadSanitizer cannot follow through the dynamic
// loader's own lock. main() holds one for the run.
class GbkModuleHold {
 public:
  GbkModuleHold();
  ~GbkModuleHold();
  GbkModuleHold(const GbkModuleHold&) = delete;
  GbkModuleHold& operator=(const GbkModuleHold&) = delete;

 private:
  void* fromGbk_;  // iconv_t descriptors, (iconv_t)-1 when not opened
  void* fromUtf16_;
};

// Joins the pieces into one string. (It also keeps GCC 12's -Wrestrict false
// positive on `"literal" + std::string(...)` out of optimised builds.)
[[nodiscard]] std::string cat(std::initializer_list<std::string_view> pieces);

// True when `text` holds a byte below 0x20 or the byte 0x7F.
[[nodiscard]] bool hasControlCharacter(std::string_view text);

}  // namespace zebnet::zebget
