/*
 * Gives tests a scratch folder, whole-file helpers and a small JSON reader. File contents pass
 * through memory as one string, which is also how the MD5 helper gets its bytes. The JSON reader
 * is a recursive descent over a borrowed text with one shared position: the document step asks for
 * a value, and objects and arrays ask for further values in turn. A syntax error travels back up
 * as nullopt, so a caller gets the whole tree or nothing.
 */
#include "test_env.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "httpd/content.h"
#include "httpd/md5.h"

namespace zebnet::cli_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zebget-test-XXXXXX").string();
  // mkdtemp overwrites the X's in the string's own buffer, so pattern then holds the real name. On
  // failure path_ stays empty, which tells the destructor there is nothing to remove.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare lists.
  std::sort(names.begin(), names.end());
  return names;
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so check fileExists to tell it from an
  // empty file.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the bytes are flushed before the
  // function returns. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

std::string md5OfFile(const std::string& path) {
  const std::string bytes = readFile(path);
  httpd::Md5 md5;
  md5.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return httpd::toHex(md5.finish());
}

const Json& Json::operator[](const std::string& name) const {
  // One shared null outlives every call, so the returned reference stays valid and lookups can be
  // chained through absent members.
  static const Json kNull;
  const auto it = object.find(name);
  return it == object.end() ? kNull : it->second;
}

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  std::optional<Json> document() {
    auto v = value();
    blank();
    // Text left after the value is an error: "{} x" stops at the x and is refused.
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void blank() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) {
      ++i_;
    }
  }
  bool literal(const char* word) {
    const std::string w(word);
    // compare clamps to the text that is left, so a final "tru" is a mismatch. The position moves
    // only on a match, which lets value() try one word after another.
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  std::optional<std::string> string() {
    if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
    std::string out;
    for (++i_; i_ < s_.size(); ++i_) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (++i_ >= s_.size()) return std::nullopt;
      switch (s_[i_]) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          // i_ is on the 'u', so the last of the four digits is at i_ + 4 and must exist.
          if (i_ + 4 >= s_.size()) return std::nullopt;
          const unsigned long cp = std::stoul(s_.substr(i_ + 1, 4), nullptr, 16);
          if (cp >= 0x80) return std::nullopt;  // the report escapes only control bytes
          out.push_back(static_cast<char>(cp));
          // Stops on the last digit; the loop's own increment steps past it.
          i_ += 4;
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::optional<Json> value() {
    blank();
    Json v;
    if (i_ >= s_.size()) return std::nullopt;
    const char c = s_[i_];
    if (c == '{') {
      v.type = Json::Type::kObject;
      ++i_;
      blank();
      // The comma expression steps past the brace before v is returned. The loop below demands a
      // name, so the empty object is handled here and a trailing comma is refused.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, v;
      while (true) {
        blank();
        auto name = string();
        blank();
        if (!name || i_ >= s_.size() || s_[i_++] != ':') return std::nullopt;
        auto member = value();
        if (!member) return std::nullopt;
        // A repeated name keeps its last value.
        v.object[*name] = std::move(*member);
        blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, v;
        return std::nullopt;
      }
    }
    if (c == '[') {
      v.type = Json::Type::kArray;
      ++i_;
      blank();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, v;
      while (true) {
        auto element = value();
        if (!element) return std::nullopt;
        v.array.push_back(std::move(*element));
        blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, v;
        return std::nullopt;
      }
    }
    if (c == '"') {
      auto text = string();
      if (!text) return std::nullopt;
      v.type = Json::Type::kString;
      v.string = std::move(*text);
      return v;
    }
    if (literal("true")) {
      v.type = Json::Type::kBool;
      v.boolean = true;
      return v;
    }
    if (literal("false")) {
      v.type = Json::Type::kBool;
      return v;
    }
    // A new Json already has type kNull.
    if (literal("null")) return v;
    const size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
    }
    // No number characters means no value starts here, as at the bracket in "[1,]".
    if (start == i_) return std::nullopt;
    std::istringstream in(s_.substr(start, i_ - start));
    v.type = Json::Type::kNumber;
    if (!(in >> v.number)) return std::nullopt;
    return v;
  }

  // Borrowed, not copied: the text must outlive the parser.
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<Json> parseJson(const std::string& text) { return Parser(text).document(); }

}  // namespace zebnet::cli_test
