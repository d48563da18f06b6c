// Shared setup of the supervision-pass tests: a run that started at kStart.
#pragma once

#include <cstdint>

#include "support/engine_rig.h"
#include "support/supervision_times.h"

namespace zebnet::testing::tick {

constexpr uint64_t kU = 8192;
constexpr uint32_t kStart = 1000;  // second at which the run started

// A run that started at kStart, one segment over `length` bytes, no slot busy.
inline void startRun(EngineRig& rig, uint64_t length) {
  setStart(rig.obj.run.supervision(), kStart);
  setSample(rig.obj.run.supervision(), kStart);
  setLastData(rig.obj.run.supervision(), 0);
  rig.obj.status.contentLength = length;
  rig.setSegments({seg(0, length, 0, -1)});
}

struct Pass {
  bool result;
  int64_t tick;
  uint32_t done;
};

inline Pass pass(EngineRig& rig, uint32_t now, int32_t slot, int64_t tick, uint32_t done) {
  rig.setNow(now);
  const bool result =
      rig.obj.run.supervision().superviseTick(rig.obj.run.readClock(), slot, tick, done);
  return {result, tick, done};
}

}  // namespace zebnet::testing::tick
