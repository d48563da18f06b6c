// The password of `-u USER`, asked for on the controlling terminal with the
// echo off, as curl and wget ask. Without a terminal (a script, a pipe, cron)
// nothing is asked and the run is refused, so no job ever hangs on a prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zebnet::zebget {

struct PasswordAnswer {
  std::optional<std::string> password;  // nullopt: none was given
  std::string error;                    // why not (no terminal, Ctrl-C, end of input)
  bool interrupted = false;             // Ctrl-C at the prompt
};

// Writes "Enter the password for USER: " to /dev/tty and reads one line from
// it without echo; Ctrl-C and Ctrl-D end the prompt. The terminal's settings
// are restored on every path.
[[nodiscard]] PasswordAnswer askPassword(std::string_view user);

}  // namespace zebnet::zebget
