#include "server_name.h"

#include "text.h"

namespace zebnet::zebget {
namespace {

// The most a final name may have: with ".part" it still fits NAME_MAX.
constexpr size_t kMostName = 250;

// Drops C0 controls and DEL bytes, and C1 controls written in UTF-8
// (0xC2 0x80 to 0xC2 0x9F), which terminals also act on.
std::string withoutControls(std::string_view text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && k + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[k + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        ++k;
        continue;
      }
    }
    out += text[k];
  }
  return out;
}

}  // namespace

std::string shownName(std::string_view given) {
  std::string out;
  for (const char ch : given.substr(0, 60)) {
    const auto c = static_cast<unsigned char>(ch);
    out += c < 0x20 || c == 0x7F ? '?' : ch;
  }
  if (given.size() > 60) out += "...";
  return out;
}

ServerName plainServerName(std::string_view given) {
  const size_t slash = given.find_last_of("/\\");
  std::string name =
      withoutControls(slash == std::string_view::npos ? given : given.substr(slash + 1));
  const size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return {"", "is empty once reduced to a plain name"};
  if (!isValidUtf8(name)) return {"", "is not UTF-8"};
  if (name.size() > kMostName) {
    return {"", "is longer than " + std::to_string(kMostName) + " bytes"};
  }
  return {name, ""};
}

}  // namespace zebnet::zebget
