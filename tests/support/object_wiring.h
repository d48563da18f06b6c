// What a started job gives its download object before the first request: the
// job's mutex, an event per slot, a session on the given client, and every
// slot wired to them and idle.  Engine tests, fuzz targets and benchmarks
// drive the engine from here.
#pragma once

#include "job/download_object.h"
#include "net/http_client.h"

namespace zebnet::testing {

// False when an event cannot be made or the client refuses the session.
[[nodiscard]] inline bool wireLikeAStartedJob(DownloadObject& o, net::HttpClient& http,
                                              const char* userAgent = "test") {
  o.run.setMutex(platform::Mutex::create());
  if (!o.run.slots().createEvents()) return false;
  net::SessionResult opened = http.openSession(net::SessionSettings{userAgent, 0, 0});
  if (!opened.session) return false;
  o.run.requests().takeSession(std::move(opened.session));
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    ConnSlot& slot = o.run.slots()[i];
    slot.wire(o.run.mutex(), o.run.slots().event(i));
    slot.segment = -1;
  }
  return true;
}

}  // namespace zebnet::testing
