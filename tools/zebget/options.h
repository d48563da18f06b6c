// zebget's command line: GNU-style options, checked completely before anything is
// created, so that a usage error (exit 2) never leaves a file or a connection behind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "option_values.h"

namespace zebnet::zebget {

inline constexpr uint32_t kMaxConnections = 10;
inline constexpr uint32_t kDefaultConnections = 5;
inline constexpr size_t kMaxUrls = 10;
inline constexpr uint32_t kMaxParallelJobs = 16;  // -j
inline constexpr uint32_t kMaxTries = 100;        // --tries
inline constexpr uint32_t kDefaultRetryWaitMs = 5000;
inline constexpr uint32_t kDefaultRetryMaxWaitMs = 120000;
// A person waits for a download that cannot go on about half a minute, not
// the library's minutes: zebget passes a smaller retry limit (the library's
// default is 20) and a shorter receive time-out (the library's is 60 s), so a
// server that never answers, cuts or refuses every answer ends the download
// with its own line within about 30 s.  --retry and --timeout give more.
inline constexpr uint32_t kDefaultRetry = 3;                     // --retry
inline constexpr uint32_t kDefaultReceiveTimeoutMs = 10000;      // --timeout
inline constexpr uint64_t kDefaultWindow = 64ull * 1024 * 1024;  // --window
inline constexpr uint64_t kMinWindow = 1024 * 1024;
inline constexpr uint32_t kDefaultProgressIntervalMs = 10000;

struct Options {
  std::vector<std::string> urls;  // in the form handed to the library (see url.h)
  std::string output;             // empty: derived from the first URL; "-": standard output
  bool toStdout = false;          // -o -: the file goes to standard output, in order
  uint64_t window = 0;            // --window: bytes fetched ahead of standard output; 0: default
  uint32_t connections = kDefaultConnections;
  bool connectionsGiven = false;
  bool resume = false;
  bool force = false;
  bool noClobber = false;   // --no-clobber: an existing FILE is skipped, never asked about
  bool createDirs = false;  // --create-dirs: the folders of -o are made when missing
  std::string tag;
  std::optional<std::array<uint8_t, 16>> md5;  // --md5, or --checksum md5=
  std::optional<Checksum> checksum;            // --checksum sha256= or sha512=
  uint64_t length = 0;                         // 0: not given
  std::vector<std::string> headers;            // "Name: value", without CR LF
  std::optional<std::string> userAgent;
  uint32_t retry = kDefaultRetry;
  std::string caCertificate;
  bool tailSharing = true;        // --no-tail-sharing clears it
  bool earlyMirrors = true;       // --no-early-mirrors clears it
  uint64_t rateLimit = 0;         // bytes per second; 0: none
  uint32_t connectTimeoutMs = 0;  // 0: the library's default
  uint32_t receiveTimeoutMs = kDefaultReceiveTimeoutMs;
  bool insecure = false;                       // -k: no TLS certificate checks
  std::string inputFile;                       // -i: one download per line; "-": standard input
  uint32_t parallelJobs = 1;                   // -j: downloads at once
  std::optional<std::string> user;             // -u: "USER:PASS" for URLs that carry none
  bool askPassword = false;                    // -u USER without ':': asked on the terminal
  bool netrc = false;                          // --netrc: credentials from ~/.netrc
  std::string netrcFile;                       // --netrc-file: credentials from this file
  std::string proxy;                           // --proxy: empty: the environment's proxy
  std::string outputDir;                       // -P: folder of the output files
  uint32_t tries = 1;                          // --tries: runs of a job in all
  uint32_t retryWaitMs = kDefaultRetryWaitMs;  // --retry-wait
  uint32_t retryMaxWaitMs = kDefaultRetryMaxWaitMs;  // --retry-max-wait
  bool validators = true;                            // --no-validators clears it
  bool timestamps = true;                            // --no-timestamps clears it
  bool contentDisposition = false;                   // -J: the server's name for the file
  bool xattr = false;                                // --xattr: the URL in user.xdg.origin.url
  uint32_t maxTimeMs = 0;                            // -m: the whole download's limit; 0: none
  // Status lines while stderr is not a terminal; 0: none.
  uint32_t progressIntervalMs = kDefaultProgressIntervalMs;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  bool demo = false;  // --demo, or no URL at all
  bool demoImplicit = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> notes;  // lines for -v about how the command line was read
  // --location-trusted: the -H headers also go to the hosts redirects lead to.
  bool locationTrusted = false;
};

struct ParseResult {
  Options options;
  std::string error;  // non-empty: a usage error naming the problem
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// Parses the arguments after the program name. Accepts `--name value`,
// `--name=value`, `-x value`, `-xvalue`, bundled flags (`-qc`) and `--`.
[[nodiscard]] ParseResult parseArguments(std::span<const std::string_view> args);

// Parses a 32-digit hexadecimal MD5 digest (either case).
[[nodiscard]] std::optional<std::array<uint8_t, 16>> parseMd5(std::string_view hex);

// Checks one `Name: value` header; returns the reason when it is unusable.
[[nodiscard]] std::optional<std::string> checkHeader(std::string_view header);

// The --help text, generated from the option table so no option goes undocumented.
[[nodiscard]] std::string helpText();

// Every long option name, for the tests that compare the help text and man page.
[[nodiscard]] std::vector<std::string> longOptionNames();

}  // namespace zebnet::zebget
