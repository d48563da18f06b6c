// The start value of a job: what the host asked for, read from its
// parameter block once by the job (job/job_start.cpp) and never changed
// while the run uses it.  What the run makes of it as it goes (how many
// connections it uses now, whether the file may still be kept for a later
// resume) is the run's own state (engine/run.h), under names of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_options.h"
#include "net/target.h"
#include "resume/digest.h"

namespace zebnet {

inline constexpr uint32_t kTagMax = 255;       // bytes kept of the tag
inline constexpr uint32_t kFilePathMax = 260;  // bytes kept of the path

namespace engine {

// The block's flags word, each flag under its own name.  Blocks older than
// version 88 carry no flags: all false.
struct JobFlags {
  bool tailSharing = false;       // ZN_FLAG_TAIL_SHARING (engine/tail_sharing.h)
  bool earlyMirrors = false;      // ZN_FLAG_EARLY_MIRRORS (engine/early_mirrors.h)
  bool validators = false;        // ZN_FLAG_VALIDATORS (engine/validators.h)
  bool quickStart = false;        // ZN_FLAG_QUICK_START (engine/quick_start.h)
  bool headersOwnHost = false;    // ZN_FLAG_HEADERS_OWN_HOST: header lines to the URL's own host
  bool reportEncoding = false;    // ZN_FLAG_REPORT_ENCODING: ZN_NOTIFY_ENCODED
  bool shareTlsSessions = false;  // ZN_FLAG_SHARE_TLS_SESSIONS
  bool keepSessions = false;      // ZN_FLAG_KEEP_SESSIONS
  bool keepConnections = false;   // ZN_FLAG_KEEP_CONNECTIONS
};

// The one reading of a block's flags word; `blockSize` is the block's
// version (DOWNPARAMEX_SIZE_*): the reserved bytes of older versions are
// never read.
[[nodiscard]] JobFlags decodeFlags(uint16_t blockSize, uint32_t word) noexcept;

struct JobSpec {
  // The connections the job may use: the host's count, 0 taken as the
  // default, at most the slots there are.
  uint32_t connections = 0;
  // The host's count as it passed it, before that (the run's summary).
  uint32_t connectionsAsked = 0;
  JobFlags flags;
  RunOptions options;
  // The host's User-Agent; none: the library's own.
  std::optional<std::string> userAgent;
  // The host's extra header lines, each "line\r\n" and a zero byte, one
  // after another; headerCount of them.  Empty when the host gave none.
  std::vector<char> headerBlock;
  uint32_t headerCount = 0;
  char tag[kTagMax + 1] = {};
  // The target's path (GBK); empty for a job whose bytes go to a sink.
  char filePath[kFilePathMax + 1] = {};
  // The URL group, parsed, in the host's order.
  std::vector<net::Target> targets;
  // The failures a mirror may have while the job runs on one connection,
  // as the host gave it (the default for 0 or an old block); the run scales
  // it by the connections it uses (RunMode::fixRetryLimits).
  uint32_t retryLimit = 0;
  uint64_t expectedLength = 0;  // the host's length of the file; 0: unknown
  // The host asked to keep an unfinished file for a later resume.
  bool resumeAsked = false;
  // The finished file is checked against expectedMd5.  The digest of
  // another kind is options.digestKind / options.digest.
  bool verifyMd5 = false;
  uint8_t expectedMd5[16] = {};

  // The header block as the request builder reads it (null: none).
  [[nodiscard]] const char* headers() const noexcept {
    return headerBlock.empty() ? nullptr : headerBlock.data();
  }
  // Whether the finished file is checked against a digest of any kind.
  [[nodiscard]] bool takesDigest() const noexcept {
    return verifyMd5 || options.digestKind != ZN_DIGEST_NONE;
  }
  // The digest kind the host asked for besides MD5, if any.  The kinds'
  // values are the host's ZN_DIGEST_* (the start refuses others).
  [[nodiscard]] std::optional<DigestKind> digestKindAsked() const noexcept {
    if (options.digestKind == ZN_DIGEST_NONE) return std::nullopt;
    return static_cast<DigestKind>(options.digestKind);
  }
};

}  // namespace engine
}  // namespace zebnet
