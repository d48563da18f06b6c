// The checks made on the first response of a request (status, length, random
// access), over the head the client parsed.
#pragma once

#include <cstdint>

#include "engine/run.h"

namespace zebnet::engine {

// Result of checkFirstResponse when the response is accepted and its data
// is to be read.
inline constexpr uint32_t kAccepted = 0xFFFFFFFFu;

// Examines the first response on slot i: peer address, status, then length
// and random access as the run's organisation needs them.  Returns kAccepted
// (fixing contentLength on a fresh run's first response), or the handler's
// result with the slot closed and the failure recorded.
[[nodiscard]] uint32_t checkFirstResponse(engine::Run& o, uint32_t i);

}  // namespace zebnet::engine
