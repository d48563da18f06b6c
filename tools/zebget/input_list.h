// The -i list: one download per line, the mirrors of its file on the same line
// separated by blanks or tabs. Blank lines and lines whose first non-blank
// character is '#' are skipped; a line may end in CR LF. Every URL goes through
// the same checks as a URL on the command line (url.h), at most 10 per line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zebnet::zebget {

inline constexpr size_t kMaxListDownloads = 10000;

struct ListedDownload {
  size_t line = 0;                // 1-based line number in the list
  std::vector<std::string> urls;  // prepared (see url.h)
};

struct InputList {
  std::vector<ListedDownload> downloads;
  std::string error;  // non-empty: the usage error, naming the list and the line
};

// Parses the list's text; `name` is how the list is named in errors.
[[nodiscard]] InputList parseInputList(std::string_view text, std::string_view name);

// Reads the list from the file `path`, or standard input for "-", and parses it.
[[nodiscard]] InputList readInputList(const std::string& path);

}  // namespace zebnet::zebget
