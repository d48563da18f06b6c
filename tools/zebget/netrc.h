// The .netrc file: user names and passwords per machine, in the grammar ftp,
// curl and wget read.  Tokens are separated by blanks, tabs and line ends; a
// token in double quotes may hold blanks, and \" \\ \n \t \r in it stand for
// the character; # starts a comment that runs to the end of the line.
//   machine NAME   starts the entry for host NAME (compared without case)
//   default        starts the entry for every other host (meant to come last)
//   login NAME     the entry's user name
//   password TEXT  the entry's password
//   account TEXT   read and ignored
//   macdef NAME    a macro: everything up to the next empty line is skipped
// Any other word is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebnet::zebget {

struct NetrcEntry {
  std::string machine;  // empty for the default entry
  bool isDefault = false;
  std::optional<std::string> login;
  std::optional<std::string> password;
};

// Every entry of the text, in order.
[[nodiscard]] std::vector<NetrcEntry> parseNetrc(std::string_view text);

struct Credentials {
  std::string user;
  std::string password;
};

// The credentials for `host`: the first machine entry with that name, else the
// first default entry. An entry without login gives none (there is no user to
// send); one with a login and no password gives an empty password.
[[nodiscard]] std::optional<Credentials> netrcCredentials(const std::vector<NetrcEntry>& entries,
                                                          std::string_view host);

}  // namespace zebnet::zebget
