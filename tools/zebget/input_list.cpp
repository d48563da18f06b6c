/*
 * Turns the text of a download list into prepared downloads, all or nothing. The whole text is
 * read first, then cut into lines and words that are only views into it, so it must outlive the
 * parse. The first bad line ends the parse with an error and no downloads.
 */
#include "input_list.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "credentials.h"
#include "text.h"
#include "url.h"
#include "whole_file.h"

namespace zebnet::zebget {
namespace {

[[nodiscard]] bool isBlank(char c) { return c == ' ' || c == '\t'; }

[[nodiscard]] std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    // Trailing blanks leave start at the line's end, so no empty word is stored and callers may
    // take front() of each.
    if (pos > start) out.push_back(line.substr(start, pos - start));
  }
  return out;
}

}  // namespace

InputList parseInputList(std::string_view text, std::string_view name) {
  InputList list;
  size_t number = 0;
  while (!text.empty()) {
    // Skipped lines count too, so errors match an editor's numbering.
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes all that is left; npos + 1 would wrap to 0 and loop
    // forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // CR is no blank to words() and would stick to the last URL.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> urls = words(line);
    if (urls.empty() || urls.front().front() == '#') continue;
    const auto fail = [&](std::string why) {
      list.error = cat({name, " line ", std::to_string(number), ": ", why});
      list.downloads.clear();
      return list;
    };
    if (urls.size() > 10) return fail("at most 10 URLs (mirrors of one file) on a line");
    // Tested before adding: download 10000 is accepted, the next one fails.
    if (list.downloads.size() == kMaxListDownloads) {
      return fail("more than " + std::to_string(kMaxListDownloads) + " downloads in one list");
    }
    ListedDownload download;
    download.line = number;
    for (const std::string_view url : urls) {
      PreparedUrl prepared = prepareUrl(url);
      // The URL is named with its password hidden: the list may carry one.
      if (prepared.url.empty())
        return fail(cat({"URL '", maskPassword(url), "' ", prepared.error}));
      download.urls.push_back(std::move(prepared.url));
    }
    list.downloads.push_back(std::move(download));
  }
  return list;
}

InputList readInputList(const std::string& path) {
  std::string text;
  const int error = path == "-" ? readAll(STDIN_FILENO, text) : readWholeFile(path, text);
  if (error != 0) {
    InputList list;
    list.error = "cannot read --input-file '" + path + "': " + std::strerror(error);
    return list;
  }
  return parseInputList(text, path == "-" ? std::string_view("standard input") : path);
}

}  // namespace zebnet::zebget
