// What zebget accepts as a mirror URL and how it names the output file by default.
#pragma once

#include <string>
#include <string_view>

namespace zebnet::zebget {

struct PreparedUrl {
  std::string url;           // the form handed to the library; empty when refused
  std::string error;         // why the URL cannot be used
  bool assumedHttp = false;  // it had no scheme ("host:port/path") and was taken as http://
};

// Checks that `url` is an http or https URL with a host, that it has no blank or
// control character and no ';' (the library's mirror separator), and that each of
// its parts fits the library: user name and password at most 127 bytes and host at
// most 255 once %XX escapes are decoded, path and query at most 2047 bytes each and
// 2048 together. Non-ASCII characters are percent-encoded as UTF-8, as browsers
// send them; a fragment is dropped, since it is never sent. A URL without a
// scheme whose start reads as a host ("example.org:8080/f.bin") is taken as
// http://, as curl and wget take it.
[[nodiscard]] PreparedUrl prepareUrl(std::string_view url);

// The default output name for `url` (a prepared URL): its last path segment,
// percent-decoded, with '/' and control characters replaced by '_'. An empty
// segment, "." or ".." gives "index.html"; a decoded name that is not valid UTF-8
// or that GBK cannot hold keeps its encoded form. The result never leaves the
// current folder.
[[nodiscard]] std::string defaultOutputName(std::string_view url);

// Decodes %XX escapes; malformed escapes stay as they are.
[[nodiscard]] std::string percentDecode(std::string_view text);

// `url` as it may be shown: a password in "user:password@" becomes "***". Works on
// any "scheme://" text, so a refused URL can be quoted back too.
[[nodiscard]] std::string maskPassword(std::string_view url);

// `url` without its "user:password@" (or "user@") part, as a file's origin is
// stored; the fragment goes too.
[[nodiscard]] std::string withoutCredentials(std::string_view url);

// "example.org:8080" of an http or https URL, with the scheme's port when the
// URL names none ("[::1]:443" for an IPv6 host); never the user or password.
[[nodiscard]] std::string hostAndPort(std::string_view url);

}  // namespace zebnet::zebget
