/*
 * Chooses the credentials for each URL and writes them into the copy meant for the library.
 * urlsWithCredentials asks credentialsFor about each URL, which looks up the .netrc by urlHost,
 * and withCredentials inserts the result. All of it is plain string work on prepared URLs and
 * keeps no state.
 */
#include "credentials.h"

#include <cctype>

#include "url.h"

namespace zebnet::zebget {
namespace {

// Position just past "scheme://" of a prepared URL (always http or https).
[[nodiscard]] size_t authorityStart(std::string_view url) {
  const size_t mark = url.find("://");
  return mark == std::string_view::npos ? 0 : mark + 3;
}

// The authority: from after "://" to the first '/', '?' or '#'.
[[nodiscard]] std::string_view authorityOf(std::string_view url) {
  const std::string_view rest = url.substr(authorityStart(url));
  return rest.substr(0, rest.find_first_of("/?#"));
}

// Encodes all but unreserved characters, so that a '@', ':' or '/' in a password cannot end the
// user part early: "p@s:s" becomes "p%40s%3As".
[[nodiscard]] std::string percentEncodeAll(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::string urlHost(std::string_view url) {
  std::string_view host = authorityOf(url);
  const size_t at = host.rfind('@');
  if (at != std::string_view::npos) host.remove_prefix(at + 1);
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    // For "[::1]:8080" the bracket closes at 4, so three characters, "::1", are taken.
    return std::string(host.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  // The port is cut off before decoding, so an encoded colon is not mistaken for its separator.
  return percentDecode(host.substr(0, host.rfind(':')));
}

bool urlHasUserInfo(std::string_view url) {
  return authorityOf(url).find('@') != std::string_view::npos;
}

std::string withCredentials(std::string_view url, const Credentials& credentials) {
  const size_t start = authorityStart(url);
  std::string out(url.substr(0, start));
  out += percentEncodeAll(credentials.user) + ":" + percentEncodeAll(credentials.password) + "@";
  out += url.substr(start);
  return out;
}

std::optional<Credentials> credentialsFor(std::string_view url, const CredentialSources& sources) {
  if (urlHasUserInfo(url)) return std::nullopt;
  if (sources.user) return sources.user;
  return netrcCredentials(sources.netrc, urlHost(url));
}

std::vector<std::string> urlsWithCredentials(const std::vector<std::string>& urls,
                                             const CredentialSources& sources) {
  std::vector<std::string> out;
  bool any = false;
  for (const auto& url : urls) {
    const std::optional<Credentials> credentials = credentialsFor(url, sources);
    any = any || credentials.has_value();
    out.push_back(credentials ? withCredentials(url, *credentials) : url);
  }
  // One match is enough to keep the whole list, in which the other URLs stand unchanged at their
  // positions.
  if (!any) out.clear();
  return out;
}

Credentials splitUserOption(std::string_view value) {
  // Later colons belong to the password: "me:a:b" gives "me" and "a:b". Without a colon the
  // password is empty.
  const size_t colon = value.find(':');
  return Credentials{
      std::string(value.substr(0, colon)),
      colon == std::string_view::npos ? std::string() : std::string(value.substr(colon + 1))};
}

}  // namespace zebnet::zebget
