#include "engine/job_spec.h"

#include "zebnet.h"

namespace zebnet::engine {

JobFlags decodeFlags(uint16_t blockSize, uint32_t word) noexcept {
  JobFlags flags;
  if (blockSize != DOWNPARAMEX_SIZE_88 && blockSize != DOWNPARAMEX_SIZE_96) return flags;
  const auto has = [word](uint32_t flag) { return (word & flag) != 0; };
  flags.tailSharing = has(ZN_FLAG_TAIL_SHARING);
  flags.earlyMirrors = has(ZN_FLAG_EARLY_MIRRORS);
  flags.validators = has(ZN_FLAG_VALIDATORS);
  flags.quickStart = has(ZN_FLAG_QUICK_START);
  flags.headersOwnHost = has(ZN_FLAG_HEADERS_OWN_HOST);
  flags.reportEncoding = has(ZN_FLAG_REPORT_ENCODING);
  flags.shareTlsSessions = has(ZN_FLAG_SHARE_TLS_SESSIONS);
  flags.keepSessions = has(ZN_FLAG_KEEP_SESSIONS);
  flags.keepConnections = has(ZN_FLAG_KEEP_CONNECTIONS);
  return flags;
}

}  // namespace zebnet::engine
