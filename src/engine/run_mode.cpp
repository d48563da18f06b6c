// The rules over the run's mode; see engine/run_mode.h.
#include "engine/run_mode.h"

#include <algorithm>

namespace zebnet::engine {

void RunMode::useConnectionsWithin(uint32_t limit) noexcept {
  openConnections_ = limit == 0 ? 1 : std::min(openConnections_, limit);
}

bool RunMode::takeFirstAnswer() noexcept {
  if (awaitingFirstResponse_ == 0) return false;
  awaitingFirstResponse_ = 0;
  return true;
}

void RunMode::fixRetryLimits(uint32_t hostLimit, uint32_t mirrors) noexcept {
  uint32_t limit = hostLimit;
  const uint32_t divisor = std::min(mirrors, openConnections_);
  limit = divisor == 0 ? limit : limit * openConnections_ / divisor;
  scaledRetryLimit_ = limit == 0 ? 1 : limit;
}

uint32_t RunMode::failureLimit(uint32_t hostLimit) const noexcept {
  const bool oneConnection = singleStream_ != 0 || awaitingFirstResponse_ != 0;
  return oneConnection && hostLimit != 0 && hostLimit < scaledRetryLimit_ ? hostLimit
                                                                          : scaledRetryLimit_;
}

}  // namespace zebnet::engine
