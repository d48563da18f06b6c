// What a started job gives its download object before the first request: the
// job's mutex, an event per slot, a session on the given client, and every
// slot wired to them and idle.  Engine tests, fuzz targets and benchmarks
// drive the engine from here.
#pragma once

#include "job/download_object.h"
#include "net/http_client.h"

namespace zebnet::testing {

// False when the client refuses the session.
[[nodiscard]] inline bool wireLikeAStartedJob(DownloadObject& o, net::HttpClient& http,
                                              const char* userAgent = "test") {
  o.run.lock = platform::Mutex::create();
  for (auto& event : o.run.connEvents) event = platform::Event::create();
  net::SessionResult opened = http.openSession(net::SessionSettings{userAgent, 0, 0});
  if (!opened.session) return false;
  o.run.requests().takeSession(std::move(opened.session));
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    ConnSlot& slot = o.run.slots[i];
    slot.lock = o.run.lock.get();
    slot.event = o.run.connEvents[i].get();
    slot.segment = -1;
  }
  return true;
}

}  // namespace zebnet::testing
