// Passwords given on the command line (-u USER:PASS, a URL's user part,
// --proxy with one) stay readable to every user of the machine in the
// process's argument vector (ps, /proc/PID/cmdline) for the whole run. Once
// the options are parsed, zebget overwrites them there with '*'; the parsed
// copies are what the run uses.
#pragma once

#include <span>

#include "options.h"

namespace zebnet::zebget {

// Blanks the passwords in `args` (the arguments after the program name, as
// parsed into `options`).
void blankSecretArguments(std::span<char*> args, const Options& options);

}  // namespace zebnet::zebget
