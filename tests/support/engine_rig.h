// A run in the middle of a multi-connection transfer, built on the fake clock
// and the scripted client (support/run_builder.h), for the segment plan, the
// supervision and the tail sharing tests.  Busy slots get real requests through issueRequest, so a
// close or a fresh issue is seen by the client exactly as in a run.
//
// No events are created: completions are kept queued (manual mode) and
// never delivered, and the engine skips events that do not exist.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "diag/messages.h"
#include "support/fake_clock.h"
#include "support/fake_net_client.h"
#include "support/raw_answer.h"
#include "support/run_builder.h"

namespace zebnet::testing {

class EngineRig {
 public:
  // What a case adds to the rig's start value.
  using Setup = std::function<void(RunBuilder&)>;

  // `serverCount` mirrors, the run allowed to keep its file, its start
  // value as `setup` makes it.
  explicit EngineRig(uint32_t serverCount = 1, const Setup& setup = {})
      : made_(startRun(clock, http, serverCount, setup)), obj(*made_) {
    obj.run.mode().setScaledRetryLimit(kDefaultRetryLimit);
  }
  explicit EngineRig(const Setup& setup) : EngineRig(1, setup) {}

  // The clock in whole seconds.
  void setNow(uint32_t seconds) { clock.set(seconds * 1000u); }

  // Segments 0..n-1 as given; openConnections follows.
  void setSegments(std::initializer_list<Segment> list) {
    uint32_t k = 0;
    for (const Segment& s : list) obj.run.plan()[k++] = s;
    obj.run.mode().setOpenConnections(k);
  }

  // Gives the slot a real request for the segment (from the segment's pos).
  void makeBusy(uint32_t slot, uint32_t segment) {
    ASSERT_TRUE(obj.run.requests().issueRequest(slot, segment)) << "slot " << slot;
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

  // Declared before the run: its end still talks to both.
  FakeClock clock;
  FakeNetClient http;

 private:
  static std::unique_ptr<TestRun> startRun(FakeClock& clock, FakeNetClient& http,
                                           uint32_t serverCount, const Setup& setup) {
    http.setManual(true);
    RunBuilder builder(clock, http);
    builder.mirrors(serverCount).resume().userAgent("rig");
    if (setup) setup(builder);
    return builder.build();
  }
  std::unique_ptr<TestRun> made_;

 public:
  // The run with its status (obj.run, obj.status).
  TestRun& obj;
};

inline constexpr Segment seg(uint64_t start, uint64_t end, uint64_t pos, int32_t owner) {
  return Segment{start, end, pos, owner};
}

}  // namespace zebnet::testing
