// What a download object runs on: a clock and an HTTP client.  The library's
// exports use the process-wide default; tests build objects on fakes.
#pragma once

#include "platform/clock.h"
#include "platform/http_client.h"

namespace zebnet::platform {

struct Environment {
  Clock* clock;
  HttpClient* http;
};

// The system clock and the process-wide libcurl client.
[[nodiscard]] Environment defaultEnvironment();

}  // namespace zebnet::platform
