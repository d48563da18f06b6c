// Moving one of the supervision's times while keeping the others, as the
// tests place a pass at a chosen moment of a run.
#pragma once

#include <cstdint>

#include "engine/supervision.h"

namespace zebnet::testing {

inline void setStart(engine::Supervision& supervision, uint32_t seconds) {
  engine::Supervision::Times times = supervision.times();
  times.start = seconds;
  supervision.setTimes(times);
}

inline void setSample(engine::Supervision& supervision, uint32_t seconds) {
  engine::Supervision::Times times = supervision.times();
  times.sample = seconds;
  supervision.setTimes(times);
}

inline void setLastData(engine::Supervision& supervision, uint32_t seconds) {
  engine::Supervision::Times times = supervision.times();
  times.lastData = seconds;
  supervision.setTimes(times);
}

}  // namespace zebnet::testing
