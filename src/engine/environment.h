// What a download object runs on: a clock and an HTTP client, and for tests
// a watcher of the target file's writes and flushes.  The library's exports
// use the process-wide default; tests build objects on fakes.
//
// It lives with the engine, the layer that uses both: the kernel services
// below know nothing of the HTTP client, and the client nothing of the clock.
#pragma once

#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace zebnet::engine {

struct Environment {
  platform::Clock* clock;
  net::HttpClient* http;
  // Given to every target file the job opens; null (the default) for none.
  platform::FileObserver* fileObserver = nullptr;
};

// The system clock and the process-wide libcurl client.
[[nodiscard]] Environment defaultEnvironment();

}  // namespace zebnet::engine
