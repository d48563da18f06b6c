/*
 * Walks the parameters of a header value from one ';' to the next, reading each value and keeping
 * the first usable result for each of the two name parameters. The choice between them falls only
 * after the walk, so their order in the field does not matter. Both paths end in UTF-8: a value is
 * either checked as such or converted from ISO-8859-1. A position passed by reference carries the
 * scan from helper to helper.
 */
#include "net/content_disposition.h"

#include <cctype>
#include <cstdint>
#include <optional>

namespace zebnet::net {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can
    // be; hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[k])) !=
        std::tolower(static_cast<unsigned char>(b[k]))) {
      return false;
    }
  }
  return true;
}

void skipSpace(std::string_view text, size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// A parameter's value at `at`: a quoted string (its escapes undone) or a
// token up to the next ';'.
std::string readValue(std::string_view text, size_t& at) {
  std::string out;
  if (at < text.size() && text[at] == '"') {
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      // A backslash yields the character after it, so an escaped quote does not end the string:
      // "a\"b" gives a"b. A backslash that is the last character stands for itself.
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      out += text[at];
    }
    if (at < text.size()) ++at;  // the closing quote
    return out;
  }
  while (at < text.size() && text[at] != ';') out += text[at++];
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

bool validUtf8(std::string_view text) {
  size_t k = 0;
  while (k < text.size()) {
    const auto c = static_cast<unsigned char>(text[k]);
    size_t extra = 0;
    uint32_t point = 0;
    if (c < 0x80) {
      ++k;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1, point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, point = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at k + extra, so a sequence cut off by the end is refused:
    // E2 82 alone has k + extra = 2 and size 2.
    if (k + extra >= text.size()) return false;
    for (size_t m = 1; m <= extra; ++m) {
      const auto d = static_cast<unsigned char>(text[k + m]);
      if ((d & 0xC0) != 0x80) return false;
      point = (point << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and points past Unicode's end. C0 AF decodes to 0x2F,
    // below the 0x80 a two-byte form must reach.
    if (point < kLeast[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    k += extra + 1;
  }
  return true;
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Each Latin-1 byte is its own code point, so two bytes suffice: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// charset'language'percent-encoded, as RFC 8187 writes it.
std::optional<std::string> decodeExtended(std::string_view value) {
  const size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view charset = value.substr(0, first);
  const bool utf8 = equalsNoCase(charset, "UTF-8");
  if (!utf8 && !equalsNoCase(charset, "ISO-8859-1")) return std::nullopt;
  std::string bytes;
  const std::string_view encoded = value.substr(second + 1);
  for (size_t k = 0; k < encoded.size(); ++k) {
    if (encoded[k] != '%') {
      bytes += encoded[k];
      continue;
    }
    // Both digits must be present; a value ending in "%4" is refused whole rather than decoded in
    // part.
    if (k + 2 >= encoded.size()) return std::nullopt;
    const int high = hexValue(encoded[k + 1]);
    const int low = hexValue(encoded[k + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    k += 2;
  }
  // The charset applies to the decoded bytes, so conversion or checking waits until every escape
  // is undone.
  if (!utf8) return latin1ToUtf8(bytes);
  if (!validUtf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string dispositionFileName(std::string_view value) {
  std::optional<std::string> extended;
  std::optional<std::string> plain;
  size_t at = value.find(';');  // past the disposition type
  while (at != std::string_view::npos && at < value.size()) {
    ++at;  // the ';'
    skipSpace(value, at);
    const size_t equals = value.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string_view name = value.substr(at, equals - at);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    at = equals + 1;
    skipSpace(value, at);
    const std::string text = readValue(value, at);
    // A value that fails to decode leaves extended unset, so a later filename* may still fill it,
    // and otherwise the plain name is used.
    if (equalsNoCase(name, "filename*") && !extended) {
      extended = decodeExtended(text);
    } else if (equalsNoCase(name, "filename") && !plain) {
      plain = validUtf8(text) ? text : latin1ToUtf8(text);
    }
    // Searching from the end of the value keeps a ';' inside a quoted string from starting a
    // parameter, and skips anything after the closing quote.
    at = value.find(';', at);
  }
  if (extended) return *extended;
  return plain ? *plain : std::string{};
}

}  // namespace zebnet::net
