/*
 * Turns .netrc text into a list of entries and looks up a host in it. Tokens hands out one word at
 * a time and skips blanks and comments between them; parseNetrc() reacts to the keywords and fills
 * the entry added last. netrcCredentials() then searches the finished list, so a default entry
 * placed early does not hide a later machine entry.
 */
#include "netrc.h"

#include <cctype>

namespace zebnet::zebget {
namespace {

[[nodiscard]] bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[nodiscard]] bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Reads the tokens of the text one after another.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // The next token, or nullopt at the end.
  std::optional<std::string> next() {
    skipBlanksAndComments();
    if (pos_ >= text_.size()) return std::nullopt;
    if (text_[pos_] == '"') return quoted();
    // A '#' counts as a comment only where a token would start: pa#ss stays one token.
    const size_t start = pos_;
    while (pos_ < text_.size() && !isBlank(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Skips a macro body: from the next line up to and including an empty line.
  void skipMacro() {
    const size_t lineEnd = text_.find('\n', pos_);
    if (lineEnd == std::string_view::npos) {
      pos_ = text_.size();
      return;
    }
    // The search starts at the line end itself, so an empty line right after the macro's name ends
    // the body at once. Without an empty line the rest of the text belongs to the macro.
    const size_t emptyLine = text_.find("\n\n", lineEnd);
    pos_ = emptyLine == std::string_view::npos ? text_.size() : emptyLine + 2;
  }

 private:
  void skipBlanksAndComments() {
    while (pos_ < text_.size()) {
      if (isBlank(text_[pos_])) {
        ++pos_;
      } else if (text_[pos_] == '#') {
        const size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        return;
      }
    }
  }

  std::string quoted() {
    std::string token;
    ++pos_;  // the opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\' && pos_ < text_.size()) {
        c = text_[pos_++];
        if (c == 'n') c = '\n';
        if (c == 't') c = '\t';
        if (c == 'r') c = '\r';
      }
      token.push_back(c);
    }
    if (pos_ < text_.size()) ++pos_;  // the closing quote
    return token;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<NetrcEntry> parseNetrc(std::string_view text) {
  std::vector<NetrcEntry> entries;
  Tokens tokens(text);
  while (auto token = tokens.next()) {
    if (*token == "machine") {
      auto name = tokens.next();
      // A keyword at the very end of the text has no value; the entries read so far are still
      // returned.
      if (!name) break;
      entries.emplace_back().machine = std::move(*name);
    } else if (*token == "default") {
      entries.emplace_back().isDefault = true;
    } else if (*token == "login" || *token == "password" || *token == "account") {
      auto value = tokens.next();
      if (!value) break;
      // A field before the first machine belongs to no entry.
      if (entries.empty()) continue;
      if (*token == "login") entries.back().login = std::move(*value);
      if (*token == "password") entries.back().password = std::move(*value);
    } else if (*token == "macdef") {
      (void)tokens.next();  // the macro's name
      tokens.skipMacro();
    }
  }
  return entries;
}

std::optional<Credentials> netrcCredentials(const std::vector<NetrcEntry>& entries,
                                            std::string_view host) {
  const NetrcEntry* found = nullptr;
  for (const auto& e : entries) {
    if (!e.isDefault && equalsNoCase(e.machine, host)) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) {
    for (const auto& e : entries) {
      if (e.isDefault) {
        found = &e;
        break;
      }
    }
  }
  // A machine entry that matches but has no login ends the lookup here; the default entry is not
  // tried in its place.
  if (found == nullptr || !found->login) return std::nullopt;
  return Credentials{*found->login, found->password.value_or(std::string())};
}

}  // namespace zebnet::zebget
