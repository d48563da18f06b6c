// zebget's exit statuses: one per kind of failure, so a script can tell a
// missing file on the server from a full disk without reading the text. This
// table is the one place they are defined; --help is generated from it and the
// man page and README repeat it (a test compares them).
#pragma once

#include <string_view>

namespace zebnet::zebget {

// What went wrong, as far as a user can act on it.
enum class FailureKind {
  kNone,        // the download succeeded
  kOther,       // anything not named below
  kUsage,       // the command line cannot work; nothing was created
  kLocalFile,   // the target file could not be created, written, read or cut
  kNetwork,     // a server could not be reached or its connection broke
  kTls,         // the https connection was refused on its certificate or handshake
  kTimeout,     // a connection timed out, or the transfer stalled or crawled
  kDigest,      // the finished file does not match the expected digest
  kHttpStatus,  // a server answered with an error status
};

struct ExitCodeInfo {
  FailureKind kind;
  int code;
  std::string_view name;     // for --json ("http_status")
  std::string_view meaning;  // for --help and the man page
};

// 3, 4, 5 and 8 mean what they mean for wget.
inline constexpr ExitCodeInfo kExitCodes[] = {
    {FailureKind::kNone, 0, "none", "the file was downloaded (and verified, when asked)"},
    {FailureKind::kOther, 1, "other", "any other failure"},
    {FailureKind::kUsage, 2, "usage",
     "bad usage (URL, option or output path); nothing was created"},
    {FailureKind::kLocalFile, 3, "local_file",
     "the file could not be created, written or read, or descriptors ran out"},
    {FailureKind::kNetwork, 4, "network",
     "network failure: unknown host, connection refused/reset/cut, bad response"},
    {FailureKind::kTls, 5, "tls",
     "TLS failure: untrusted, expired or misnamed certificate, failed handshake"},
    {FailureKind::kTimeout, 6, "timeout", "a connection timed out, or the transfer stalled"},
    {FailureKind::kDigest, 7, "digest_mismatch",
     "the finished file does not match the expected digest (it was removed)"},
    {FailureKind::kHttpStatus, 8, "http_status",
     "a server answered with an error status (404, 403, 503 ...)"},
};

// 128 plus the signal number: SIGHUP 129, SIGINT 130, SIGTERM 143.
inline constexpr int kExitSignalBase = 128;

[[nodiscard]] constexpr const ExitCodeInfo& exitCodeInfo(FailureKind kind) {
  for (const ExitCodeInfo& info : kExitCodes) {
    if (info.kind == kind) return info;
  }
  return kExitCodes[1];
}

[[nodiscard]] constexpr int exitCodeOf(FailureKind kind) { return exitCodeInfo(kind).code; }

// The name of an exit status ("usage", "http_status"); "other" for one not listed.
[[nodiscard]] constexpr std::string_view exitCodeName(int code) {
  for (const ExitCodeInfo& info : kExitCodes) {
    if (info.code == code) return info.name;
  }
  return "other";
}

}  // namespace zebnet::zebget
