// Shared pieces of the zebget tests: a temporary working folder, file helpers and
// a tiny JSON reader for the --json report.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zebnet::cli_test {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the folder, sorted.
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  std::string path_;
};

[[nodiscard]] bool fileExists(const std::string& path);
[[nodiscard]] std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Lower-case hex MD5 of a file's bytes.
[[nodiscard]] std::string md5OfFile(const std::string& path);

// A parsed JSON value; enough of JSON for the --json report.
struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json> object;

  // The member `name` of an object; a null value when absent.
  [[nodiscard]] const Json& operator[](const std::string& name) const;
  [[nodiscard]] bool has(const std::string& name) const { return object.count(name) != 0; }
};

// Parses one JSON text (surrounding blanks allowed); nullopt when it is malformed.
[[nodiscard]] std::optional<Json> parseJson(const std::string& text);

}  // namespace zebnet::cli_test
