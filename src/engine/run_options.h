// The options a host gave its job (ZnOptions of a version-96 block), as the
// job keeps them for its run.  All zero is the run without options.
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
  // ZN_FLAG_EARLY_MIRRORS of the block's flags word.
  bool earlyMirrors = false;
  // ZN_FLAG_VALIDATORS of the block's flags word (engine/validators.h).
  bool validators = false;
  // ZN_FLAG_QUICK_START (engine/quick_start.h).
  bool quickStart = false;
  // ZN_FLAG_HEADERS_OWN_HOST: the host's header lines to the URL's own host only.
  bool headersOwnHost = false;
  // ZN_FLAG_REPORT_ENCODING: ZN_NOTIFY_ENCODED for a mirror's Content-Encoding.
  bool reportEncoding = false;
  // ZN_FLAG_SHARE_TLS_SESSIONS and ZN_FLAG_KEEP_SESSIONS.
  bool shareTlsSessions = false;
  bool keepSessions = false;
  // ZN_FLAG_KEEP_CONNECTIONS.
  bool keepConnections = false;
  // Ordered delivery (engine/ordered_delivery.h); no sink: none.
  ZnSink sink = nullptr;
  void* sinkUser = nullptr;
  uint64_t window = 0;  // bytes, the default and the floor applied
};

}  // namespace zebnet::engine
