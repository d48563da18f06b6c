// What a started job gives its download object before the first request: the
// job's mutex and closing event, an event per slot, a session on the given
// client with the object's status callback, and every slot wired to them and
// idle.  Engine tests, fuzz targets and benchmarks drive the engine from here.
#pragma once

#include "job/download_object.h"
#include "platform/http_client.h"

namespace zebnet::testing {

// False when the client refuses the session or the status callback.
[[nodiscard]] inline bool wireLikeAStartedJob(DownloadObject& o, platform::HttpClient& http,
                                              const char* userAgent = "test") {
  o.lock = platform::Mutex::create();
  o.closedEvent = platform::Event::create();
  for (auto& event : o.connEvents) event = platform::Event::create();
  o.session = http.InternetOpenA(userAgent, platform::kOpenTypePreconfig, nullptr, nullptr,
                                 platform::kFlagAsync);
  if (o.session == nullptr) return false;
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    ConnSlot& slot = o.slots[i];
    slot.lock = o.lock.get();
    slot.closedEvent = o.closedEvent.get();
    slot.event = o.connEvents[i].get();
    slot.http = &http;
    slot.segment = -1;
  }
  return http.InternetSetStatusCallback(o.session, &DownloadObject::wininetStatusCallback);
}

}  // namespace zebnet::testing
