// One reading of the clock for the rules of a pass.
#pragma once

#include <cstdint>

namespace zebnet::engine {

// One reading of the clock, in the units the rules count in.  A supervision
// pass takes one and hands it to every rule, so that no two rules of the
// pass judge different moments (a second that turns between two readings
// would make a rate and the age it is measured over disagree).
struct Now {
  uint32_t ms = 0;  // the wrapping 32-bit tick count
  [[nodiscard]] constexpr uint32_t seconds() const noexcept { return ms / 1000; }
  [[nodiscard]] constexpr uint32_t tenths() const noexcept { return ms / 100; }
};

}  // namespace zebnet::engine
