// Setting mirrors up for a test through the rules the engine applies
// (engine::Mirrors), where one rule call per figure would only repeat itself:
// a mirror with N failures counted, with N answers, with measured speeds, a
// changed target, or the whole table as the start of the run left it for
// tables of cases that reuse one run.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engine/mirrors.h"
#include "net/target.h"

namespace zebnet::testing {

// Mirror `i` with exactly `n` failures counted and still in use: the count
// cleared as progress after its last counted failure clears it, then n
// failures below the retry limit, none of them of a later request (so the
// request the count waits on stays as it was).
inline void setFailures(engine::Mirrors& mirrors, uint32_t i, uint32_t n) {
  mirrors.noteProgress(i, mirrors[i].failedRequest() + 1);
  for (uint32_t k = 0; k < n; ++k) {
    mirrors.countFailure(i, std::numeric_limits<uint32_t>::max(), 0, true);
  }
}

// Mirror `i` has answered `n` more times.
inline void noteResponses(engine::Mirrors& mirrors, uint32_t i, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) mirrors.noteResponse(i);
}

// Mirror `i` as a pass of the supervision leaves it: `minSpeed` the lowest
// current speed of its connections (kNoMeasurement: none judged), `maxSpeed`
// their best average.
inline void measuredSpeeds(engine::Mirrors& mirrors, uint32_t i, uint32_t minSpeed,
                           uint32_t maxSpeed = 0) {
  mirrors.forgetSpeeds(i, true);
  mirrors.noteCurrentSpeed(i, minSpeed);
  mirrors.noteAverageSpeed(i, maxSpeed);
}

// Mirror `i`'s target changed by `edit(net::Target&)`.
template <typename Edit>
void editTarget(engine::Mirrors& mirrors, uint32_t i, Edit edit) {
  net::Target target = mirrors[i].target();
  edit(target);
  mirrors.setTarget(i, std::move(target));
}

// Every mirror as the start of the run left it: the same targets, in the
// same order, with nothing counted, measured or noted.
inline void restartMirrors(engine::Mirrors& mirrors) {
  std::vector<net::Target> targets;
  for (uint32_t i = 0; i < mirrors.count(); ++i) targets.push_back(mirrors[i].target());
  mirrors.resetGroup();
  for (uint32_t i = 0; i < targets.size(); ++i) mirrors.setTarget(i, std::move(targets[i]));
  mirrors.setCount(static_cast<uint32_t>(targets.size()));
}

}  // namespace zebnet::testing
