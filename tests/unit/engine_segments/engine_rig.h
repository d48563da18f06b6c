// A download object in the middle of a multi-connection run, built by hand on
// the fake clock and the scripted client, for the segment plan and the
// supervision tests.  Busy slots get real requests through issueRequest, so a
// close or a fresh issue is seen by the client exactly as in a run.
//
// No events are created: completions are kept queued (manual mode) and
// never delivered, and the engine skips events that do not exist.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "diag/messages.h"
#include "job/download_object.h"
#include "support/fake_clock.h"
#include "support/raw_answer.h"

namespace zebnet::testing {

class EngineRig {
 public:
  explicit EngineRig(uint32_t serverCount = 1) {
    http.setManual(true);
    obj.run.lock = platform::Mutex::create();
    obj.run.session = http.openSession(net::SessionSettings{"rig", 0, 0}).session;
    EXPECT_NE(obj.run.session, nullptr);
    obj.run.servers.setCount(serverCount);
    for (uint32_t i = 0; i < serverCount; ++i) {
      ServerEntry& server = obj.run.servers[i];
      server.target.host = "mirror" + std::to_string(i) + ".test";
      server.target.path = "/file.bin";
      server.target.port = 80;
      server.minSpeed = kNoMeasurement;
    }
    for (auto& slot : obj.run.slots()) slot.wire(obj.run.lock.get(), slot.event());
    obj.run.retryLimit = kDefaultRetryLimit;
    obj.run.resumeEnabled = 1;
    obj.run.continueFlag = 1;
  }

  // The clock in whole seconds.
  void setNow(uint32_t seconds) { clock.set(seconds * 1000u); }

  // Segments 0..n-1 as given; connCount follows.
  void setSegments(std::initializer_list<Segment> list) {
    uint32_t k = 0;
    for (const Segment& s : list) obj.run.plan()[k++] = s;
    obj.run.connCount = k;
  }

  // Gives the slot a real request for the segment (from the segment's pos).
  void makeBusy(uint32_t slot, uint32_t segment) {
    ASSERT_TRUE(obj.run.issueRequest(slot, segment)) << "slot " << slot;
  }

  // A busy slot whose request was issued `age` seconds ago and has brought
  // `bytes` bytes (window started with the request).
  void makeBusy(uint32_t slot, uint32_t segment, uint32_t now, uint32_t age, uint64_t bytes) {
    makeBusy(slot, segment);
    ConnSlot& s = obj.run.slots()[slot];
    s.startTime = now - age;
    s.windowStart = now - age;
    s.bytes = bytes;
    s.windowBytes = bytes;
  }

  [[nodiscard]] bool busy(uint32_t slot) const { return obj.run.slots()[slot].request != nullptr; }

  // The message a plain text would read with these arguments.
  template <typename... Args>
  static std::string expectedMessage(diag::Msg msg, Args... args) {
    char text[kMessageMax + 1];
    std::snprintf(text, sizeof text, diag::messageText(msg), args...);
    return text;
  }

  // Declared before obj: the object's cleanup still talks to both.
  FakeClock clock;
  FakeNetClient http;
  DownloadObject obj{engine::Environment{&clock, &http}};
};

inline constexpr Segment seg(uint64_t start, uint64_t end, uint64_t pos, int32_t owner) {
  return Segment{start, end, pos, owner};
}

}  // namespace zebnet::testing
