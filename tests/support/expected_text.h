// The message text the library should hold, formatted from the same GBK
// format with the same arguments.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "diag/messages.h"

namespace zebnet::testing {

inline std::string expectedText(diag::Msg msg, ...) {
  char out[1024];
  va_list args;
  va_start(args, msg);
  std::vsnprintf(out, sizeof out, diag::messageText(msg), args);
  va_end(args);
  return out;
}

}  // namespace zebnet::testing
