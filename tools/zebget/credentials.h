// Credentials for servers whose URL carries none: from -u or from a .netrc,
// put into the URL handed to the library (which sends them as Basic or Digest
// authorization, only to that URL's host). The URLs zebget shows are the ones
// the user gave; a URL with credentials is shown only through maskPassword
// (url.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netrc.h"

namespace zebnet::zebget {

// The host of a prepared http(s) URL, percent-decoded, without port or the
// brackets of an IPv6 address.
[[nodiscard]] std::string urlHost(std::string_view url);

// Whether the URL has a user name (`user@` or `user:pass@`) before its host.
[[nodiscard]] bool urlHasUserInfo(std::string_view url);

// The URL with `user:password@` put before its host, both percent-encoded.
[[nodiscard]] std::string withCredentials(std::string_view url, const Credentials& credentials);

// Where the credentials for a run come from, in order: the URL's own, -u, the
// .netrc entries.
struct CredentialSources {
  std::optional<Credentials> user;  // -u
  std::vector<NetrcEntry> netrc;
};

// The credentials the URL gets: none when it carries its own user name, else
// -u's, else those of the .netrc for its host.
[[nodiscard]] std::optional<Credentials> credentialsFor(std::string_view url,
                                                        const CredentialSources& sources);

// The URLs as handed to the library: each URL without user information gets
// the credentials that apply to it. Empty when no URL got any (the library is
// then handed the URLs themselves).
[[nodiscard]] std::vector<std::string> urlsWithCredentials(const std::vector<std::string>& urls,
                                                           const CredentialSources& sources);

// Splits a checked -u value at its first ':'.
[[nodiscard]] Credentials splitUserOption(std::string_view value);

}  // namespace zebnet::zebget
