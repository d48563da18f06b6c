// The options a host gave its job (ZnOptions of a version-96 block), as the
// job keeps them for its run (the flags word: JobFlags, engine/job_spec.h).  All zero is the run
// without options.
#pragma once

#include <cstdint>

#include "zebnet.h"

namespace zebnet::engine {

struct RunOptions {
  uint64_t rateLimit = 0;         // bytes per second for the whole job; 0 = none
  uint32_t connectTimeoutMs = 0;  // 0 = kConnectTimeoutMs
  uint32_t receiveTimeoutMs = 0;  // 0 = kReceiveTimeoutMs
  bool tlsVerifyOff = false;
  uint32_t digestKind = 0;  // ZN_DIGEST_*
  uint8_t digest[64] = {};
  // Ordered delivery (engine/ordered_delivery.h); no sink: none.
  ZnSink sink = nullptr;
  void* sinkUser = nullptr;
  uint64_t window = 0;  // bytes, the default and the floor applied
};

}  // namespace zebnet::engine
