// The name a server gives its file (Content-Disposition), made a plain file
// name for the output folder, or refused. The name comes from whoever runs
// the server: it may try to climb out of the folder ("../x", "/etc/passwd"),
// hide itself (".bashrc"), carry terminal escapes, or be too long to create.
#pragma once

#include <string>
#include <string_view>

namespace zebnet::zebget {

struct ServerName {
  std::string name;  // "" when refused
  std::string why;   // for a refusal: "is empty", "is longer than 255 bytes" ...
};

// Keeps the last part after any '/' or '\', drops control characters (C0,
// DEL and the C1 range of UTF-8) and leading dots and spaces, and refuses
// what is left when it is empty, "." or "..", not UTF-8, or over 250 bytes
// (room for ".part" within the 255 a name may have).
[[nodiscard]] ServerName plainServerName(std::string_view given);

// A name as a message may quote it: control bytes become '?', and a long one
// is cut at 60 bytes with "...".
[[nodiscard]] std::string shownName(std::string_view given);

}  // namespace zebnet::zebget
