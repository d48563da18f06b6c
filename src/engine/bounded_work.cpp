// The redelivery bound and the recurring failure; see engine/bounded_work.h.
#include "engine/bounded_work.h"

#include <algorithm>

#include "diag/messages.h"
#include "engine/segment_plan.h"
#include "zebnet.h"

namespace zebnet::engine {

bool RecurringFailure::nameEnd() {
  if (status_.failed()) return true;
  if (failure_.code == 0) return false;
  status_.restore(failure_);
  return true;
}

void RedeliveryBound::noteWritten(uint64_t from, uint64_t to, uint64_t reach) noexcept {
  if (from < reach) redelivered_ += std::min(to, reach) - from;
}

bool RedeliveryBound::within(const SegmentPlan& plan, uint32_t server) {
  if (redelivered_ <= redeliveryBound(status_.contentLength, plan.furthestReach())) return true;
  // What kept the job fetching is the failure that cut its answers off each
  // time: the job ends with that failure, not as one that got more data than
  // the file can hold.
  if (recurring_.nameEnd()) return false;
  status_.fail(ZN_ERR_TOO_MUCH_DATA, diag::Msg::kTooMuchData, server + 1);
  return false;
}

}  // namespace zebnet::engine
