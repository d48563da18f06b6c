/*
 * Reads the command line into an Options object and prints the help, both driven by the one table
 * kOptions. parseArguments walks the arguments in order, sends operands through prepareUrl and
 * looks options up in the table; apply then checks one value and stores it. The options met are
 * also collected in a list, since checkCombination needs to know what was typed and not just what
 * the fields hold. The first error stops the walk, and the combination rules run after it only
 * when no error occurred and neither help nor version was asked for.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "exit_codes.h"
#include "habit_options.h"
#include "option_rules.h"
#include "text.h"
#include "url.h"

namespace zebnet::zebget {
namespace {

// Links a row of kOptions to its case in apply. Nothing uses the numeric values or their order, so
// enumerators can be moved freely; a new option needs an enumerator, a table row and a case.
enum class Id {
  kOutput,
  kRemoteName,
  kConnections,
  kContinue,
  kContinueAt,
  kForce,
  kNoClobber,
  kCreateDirs,
  kTag,
  kMd5,
  kChecksum,
  kLength,
  kHeader,
  kUserAgent,
  kReferer,
  kCookie,
  kLocation,
  kRetry,
  kLimitRate,
  kConnectTimeout,
  kTimeout,
  kCaCertificate,
  kInsecure,
  kLocationTrusted,
  kInputFile,
  kParallelJobs,
  kUser,
  kNetrc,
  kNetrcFile,
  kProxy,
  kOutputDir,
  kWindow,
  kTries,
  kRetryWait,
  kRetryMaxWait,
  kMaxTime,
  kNoTailSharing,
  kNoEarlyMirrors,
  kNoValidators,
  kNoTimestamps,
  kContentDisposition,
  kXattr,
  kQuiet,
  kSilent,
  kShowError,
  kVerbose,
  kProgressInterval,
  kJson,
  kDemo,
  kHelp,
  kVersion,
};

// One row serves parsing, error messages and help alike. Whether argument is empty decides if the
// parser takes a value at all, so changing that text to or from empty changes how the following
// argument is read.
struct OptionInfo {
  Id id;
  char shortName;  // 0: long form only
  std::string_view longName;
  std::string_view argument;  // empty: a flag
  std::string_view help;
  bool needsUrl;  // meaningless for the demo
};

// Row order is the order of the help text and of longOptionNames. Short and long names have to be
// unique, because the lookups stop at the first match and a later duplicate could not be reached.
constexpr OptionInfo kOptions[] = {
    {Id::kOutput, 'o', "output", "FILE",
     "save as FILE (default: the last path segment of the first URL, decoded, in the current "
     "folder); - writes the file to standard output in order, still over -n connections and "
     "all mirrors (a digest is checked after the data was written: check the exit status)",
     true},
    {Id::kRemoteName, 'O', "remote-name", "",
     "name the file after the URL, as zebget does by default (with -o, -o wins)", true},
    {Id::kConnections, 'n', "connections", "N", "use N parallel connections, 1 to 10 (default 5)",
     false},
    {Id::kContinue, 'c', "continue", "",
     "continue an unfinished download: the default, so the option changes nothing (zebget "
     "downloads into FILE.part, which keeps a resume record, and renames it to FILE once "
     "complete)",
     true},
    {Id::kContinueAt, 'C', "continue-at", "-",
     "continue where the file ends, as zebget does by default; only '-' is taken", true},
    {Id::kForce, 0, "force", "",
     "replace an existing FILE: download from the beginning into a new FILE.part (never one "
     "another running download holds) and put the new file in FILE's place once complete",
     true},
    {Id::kNoClobber, 0, "no-clobber", "",
     "skip a download whose FILE exists, whatever its length (without it, an existing FILE of "
     "the server's length is skipped as already complete, one of another length refused)",
     true},
    {Id::kCreateDirs, 0, "create-dirs", "", "create the missing folders of -o FILE", true},
    {Id::kTag, 0, "tag", "TEXT",
     "identification stored in the resume record; a resume needs the same tag", true},
    {Id::kMd5, 0, "md5", "HEX", "verify the finished file against this MD5 digest (32 hex digits)",
     true},
    {Id::kChecksum, 0, "checksum", "TYPE=HEX",
     "verify the finished file against this digest; TYPE md5, sha256 or sha512 (also sha-256, "
     "sha-512), HEX its 32, 64 or 128 hex digits",
     true},
    {Id::kLength, 0, "length", "N", "expected file length in bytes", true},
    {Id::kHeader, 'H', "header", "'NAME: VALUE'",
     "add a request header (repeatable; not Range); it goes only to the hosts of the URLs "
     "given, not to another host a redirect leads to (see --location-trusted)",
     true},
    {Id::kUserAgent, 'A', "user-agent", "TEXT",
     "send TEXT as the User-Agent (default zebget/VERSION)", true},
    {Id::kReferer, 'e', "referer", "URL", "send URL as the Referer header", true},
    {Id::kCookie, 'b', "cookie", "'NAME=VALUE; ...'",
     "send these cookies in a Cookie header (a cookie file is not read)", true},
    {Id::kLocation, 'L', "location", "",
     "follow redirects: zebget always does, so the option changes nothing", true},
    {Id::kRetry, 0, "retry", "N",
     "failures a server may have before it is dropped (default 3, scaled by connections while "
     "several are in use; the library alone would allow 20)",
     true},
    {Id::kLimitRate, 0, "limit-rate", "RATE",
     "keep the whole download at or below RATE bytes/s; a k, M or G suffix counts 1024, 1024^2 "
     "or 1024^3 (500k, 1.5M); 0: no limit",
     false},
    {Id::kConnectTimeout, 0, "connect-timeout", "S",
     "give up a connection attempt after S seconds (decimals allowed, above 0, at most 86400; "
     "default 30)",
     false},
    {Id::kTimeout, 0, "timeout", "S",
     "fail a request whose answer's head is not in within S seconds, or that then receives "
     "nothing for S seconds (decimals allowed, above 0, at most 86400; default 10)",
     false},
    {Id::kCaCertificate, 0, "ca-certificate", "FILE",
     "trust the CA certificates in FILE (PEM) for https", true},
    {Id::kInsecure, 'k', "insecure", "",
     "do not check https certificates (chain, dates, name), for a server with a self-signed "
     "certificate on purpose; always warns",
     false},
    {Id::kLocationTrusted, 0, "location-trusted", "",
     "send the -H headers also to the other hosts redirects lead to (without it they go only to "
     "the hosts of the URLs given); credentials never follow a redirect to another host",
     true},
    {Id::kInputFile, 'i', "input-file", "FILE",
     "download every file listed in FILE, one per line, its mirrors on the same line separated "
     "by blanks; blank lines and lines starting with # are skipped; - reads standard input; URLs "
     "given as arguments are one more download, done first",
     false},
    {Id::kParallelJobs, 'j', "jobs", "N",
     "run N downloads of the -i list at once, 1 to 16 (default 1); each has its own connections",
     false},
    {Id::kUser, 'u', "user", "USER[:PASS]",
     "log in with USER and PASS (Basic or Digest) at every server whose URL carries no user "
     "name; without ':PASS' the password is asked for on the terminal",
     true},
    {Id::kNetrc, 0, "netrc", "",
     "take user name and password from ~/.netrc for a server whose URL carries none and that -u "
     "does not cover",
     true},
    {Id::kNetrcFile, 0, "netrc-file", "FILE", "as --netrc, from FILE instead of ~/.netrc", true},
    {Id::kProxy, 0, "proxy", "URL",
     "send every request of this run through the proxy URL (http://, https://, socks4://, "
     "socks5://, socks5h://; default port 1080); without it http_proxy, https_proxy and "
     "no_proxy from the environment apply",
     true},
    {Id::kOutputDir, 'P', "output-dir", "DIR",
     "save into DIR, created with its parents when missing; a relative -o is taken inside DIR",
     true},
    {Id::kWindow, 0, "window", "SIZE",
     "with -o -: fetch at most SIZE bytes ahead of what standard output has taken, held in "
     "memory; a k, M or G suffix counts 1024, 1024^2 or 1024^3; at least 1M (default 64M)",
     true},
    {Id::kTries, 0, "tries", "N",
     "run a download that failed on the server's side (HTTP 5xx, connection refused, reset or "
     "cut, no answer, time-out, stall) up to N times in all, 1 to 100 (default 1); each try "
     "continues what the one before kept",
     true},
    {Id::kRetryWait, 0, "retry-wait", "S",
     "wait S seconds before the second try, twice as long before each next one, up to "
     "--retry-max-wait, each wait 20 % shorter or longer at random (decimals allowed, 0 to "
     "86400; default 5); after an HTTP 429 or 503 with Retry-After, the time the server asked "
     "for instead",
     true},
    {Id::kRetryMaxWait, 0, "retry-max-wait", "S",
     "wait at most S seconds before a new try, also where a server asks for longer (decimals "
     "allowed, 0 to 86400; default 120)",
     true},
    {Id::kMaxTime, 'm', "max-time", "S",
     "give up a download after S seconds in all, tries and waits included (decimals allowed, "
     "at most 86400); it ends with exit status 6 and FILE.part kept",
     true},
    {Id::kNoTailSharing, 0, "no-tail-sharing", "",
     "keep the segment plan fixed: a connection that finished does not take over part of a "
     "slower one, and only connections below 16384 bytes/s are moved to another mirror",
     false},
    {Id::kNoEarlyMirrors, 0, "no-early-mirrors", "",
     "wait for each mirror in turn while no server has answered yet, instead of also asking the "
     "next one after 3 s of silence",
     false},
    {Id::kNoValidators, 0, "no-validators", "",
     "resume without checking that the server's file is still the one the partial file was "
     "started from (by default its ETag or Last-Modified is kept beside FILE.part, sent as "
     "If-Range, and a changed file is fetched again from its start)",
     true},
    {Id::kNoTimestamps, 0, "no-timestamps", "",
     "leave the saved file with the time it was written, instead of the server's "
     "Last-Modified",
     true},
    {Id::kContentDisposition, 'J', "content-disposition", "",
     "without -o: name the file as the server's Content-Disposition does, reduced to a plain "
     "name in the output folder (no folder part, no control characters, no leading dot); an "
     "unusable name is refused and the URL's name kept. The download goes into the URL's "
     "NAME.part and takes the server's name at the end, never replacing an existing file "
     "without --force",
     true},
    {Id::kXattr, 0, "xattr", "",
     "store the URL (without user name and password) in the saved file's extended attribute "
     "user.xdg.origin.url",
     true},
    {Id::kQuiet, 'q', "quiet", "", "print nothing but errors", false},
    {Id::kSilent, 's', "silent", "", "the same as --quiet", false},
    {Id::kShowError, 'S', "show-error", "",
     "print the error line even with -s: zebget always does, so the option changes nothing", false},
    {Id::kVerbose, 'v', "verbose", "",
     "show per-connection speeds while running, and peers and per-server figures at the end",
     false},
    {Id::kProgressInterval, 0, "progress-interval", "S",
     "when stderr is not a terminal, print a status line (bytes, percent, speed, connections) "
     "every S seconds (default 10; 0: none; never with -q or --json)",
     false},
    {Id::kJson, 0, "json", "", "print one JSON object with the outcome on stdout at the end",
     false},
    {Id::kDemo, 0, "demo", "",
     "download a generated 128 MiB file from three local mirrors and remove it again", false},
    {Id::kHelp, 'h', "help", "", "show this help and exit", false},
    {Id::kVersion, 'V', "version", "", "show the version and exit", false},
};

// Matches the whole name, so an abbreviation such as --out is unknown. The pointer refers to the
// constant table and stays valid for the whole run, which lets parseArguments collect such
// pointers.
[[nodiscard]] const OptionInfo* findLong(std::string_view name) {
  for (const auto& o : kOptions) {
    if (o.longName == name) return &o;
  }
  return nullptr;
}

[[nodiscard]] const OptionInfo* findShort(char name) {
  for (const auto& o : kOptions) {
    // Without the test for 0, a NUL character in the argument would match the first option that
    // has no short form.
    if (o.shortName != 0 && o.shortName == name) return &o;
  }
  return nullptr;
}

// Header names compare without regard to case.
[[nodiscard]] bool isRangeName(std::string_view name) {
  constexpr std::string_view kRange = "range";
  // Equal lengths are needed before the loop, which indexes both texts with the same i.
  if (name.size() != kRange.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // kRange is lower case already, so folding one side is enough. The cast keeps bytes above 0x7F
    // from reaching tolower as negative values.
    if (std::tolower(static_cast<unsigned char>(name[i])) != kRange[i]) return false;
  }
  return true;
}

[[nodiscard]] std::string displayName(const OptionInfo& o) { return cat({"--", o.longName}); }

// Accepts plain decimal digits that use up the whole text. A leading '+' or blank, and a number
// too large for T, are refused; so is a '-' when T is unsigned. The value may have changed even
// when this returns false: 5x stores 5 before the leftover x is noticed. Callers therefore have to
// treat false as the end of parsing.
template <typename T>
[[nodiscard]] bool parseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Applies one option with its value; returns the usage error or "".
std::string apply(const OptionInfo& o, std::string_view value, Options& opt) {
  // There is no default case, so a compiler that checks switches over enums can point out an Id
  // without one. Each case returns by itself, and a repeated option overwrites the earlier value
  // except where it appends to a list.
  switch (o.id) {
    case Id::kOutput:
      if (value.empty()) return "--output needs a file name";
      opt.output = std::string(value);
      // Set anew for each -o, so the last one decides: after -o - -o a.bin the flag is false
      // again. A file that is really called '-' can be written as ./-.
      opt.toStdout = value == "-";
      return {};
    case Id::kRemoteName:
    case Id::kLocation:
    case Id::kShowError:
      return {};  // what zebget always does
    case Id::kContinueAt:
      if (auto why = checkContinueAt(value)) return *why;
      opt.resume = true;
      return {};
    case Id::kNoClobber:
      opt.noClobber = true;
      return {};
    case Id::kCreateDirs:
      opt.createDirs = true;
      return {};
    case Id::kReferer:
    case Id::kCookie: {
      // Both options end up in the same list as --header lines, in command-line order. The error
      // is looked at first so that a refused value adds no header.
      const HeaderResult h = o.id == Id::kReferer ? refererHeader(value) : cookieHeader(value);
      if (!h.error.empty()) return h.error;
      opt.headers.push_back(h.header);
      return {};
    }
    case Id::kMaxTime: {
      const auto ms = parseMaxTime(value);
      if (!ms) {
        return cat({"--max-time must be a number of seconds above 0 and at most 86400, not '",
                    value, "'"});
      }
      opt.maxTimeMs = *ms;
      return {};
    }
    case Id::kProgressInterval: {
      const auto ms = parseProgressInterval(value);
      if (!ms) {
        return cat(
            {"--progress-interval must be a number of seconds from 0 to 86400, not '", value, "'"});
      }
      opt.progressIntervalMs = *ms;
      return {};
    }
    case Id::kConnections: {
      // Parsed into a local variable, so opt.connections changes only after the range check has
      // passed. connectionsGiven tells a typed number from the default, which the number alone
      // could not do when both are equal.
      uint32_t n = 0;
      if (!parseNumber(value, n) || n < 1 || n > kMaxConnections) {
        return cat({"--connections must be a number from 1 to 10, not '", value, "'"});
      }
      opt.connections = n;
      opt.connectionsGiven = true;
      return {};
    }
    case Id::kContinue:
      opt.resume = true;
      return {};
    case Id::kForce:
      opt.force = true;
      return {};
    case Id::kTag:
      opt.tag = std::string(value);
      return {};
    case Id::kMd5:
      // A failed parse leaves opt.md5 empty, which is what the next line tests. The 32 digits are
      // demanded by parseMd5, so no length check is needed here.
      opt.md5 = parseMd5(value);
      if (!opt.md5) return cat({"--md5 needs 32 hexadecimal digits, not '", value, "'"});
      return {};
    case Id::kChecksum: {
      // MD5 and the SHA kinds part ways here: an MD5 digest goes into opt.md5, the others into
      // opt.checksum. Code that asks whether a digest was given must therefore look at both
      // fields, as checkListCombination does.
      ChecksumResult parsed = parseChecksum(value);
      if (!parsed.checksum) return cat({"--checksum ", parsed.error, ", not '", value, "'"});
      if (parsed.checksum->kind == DigestKind::kMd5) {
        // The library's own MD5 check, exactly as --md5 asks for it.
        std::array<uint8_t, 16> md5{};
        // The copy fits because parseChecksum returns exactly 16 bytes for MD5; md5 has no room
        // for more.
        std::copy(parsed.checksum->bytes.begin(), parsed.checksum->bytes.end(), md5.begin());
        opt.md5 = md5;
      } else {
        opt.checksum = std::move(parsed.checksum);
      }
      return {};
    }
    case Id::kLength:
      // Zero is refused because opt.length == 0 stands for a length that was not given, as the
      // test in checkListCombination shows.
      if (!parseNumber(value, opt.length) || opt.length == 0) {
        return cat({"--length must be a positive number of bytes, not '", value, "'"});
      }
      return {};
    case Id::kHeader:
      if (auto why = checkHeader(value)) return cat({"bad --header '", value, "': ", *why});
      opt.headers.emplace_back(value);
      return {};
    case Id::kUserAgent:
      // A CR or LF would end the header line early, and the rest of the text would be sent as a
      // further header.
      if (value.find_first_of("\r\n") != std::string_view::npos) {
        return "--user-agent must not contain a line break";
      }
      opt.userAgent = std::string(value);
      return {};
    case Id::kRetry:
      if (!parseNumber(value, opt.retry) || opt.retry == 0) {
        return cat({"--retry must be a positive number, not '", value, "'"});
      }
      return {};
    case Id::kWindow: {
      // A size has the same syntax as a rate, so parseRate serves for both: 1.5M gives 1572864
      // bytes. A zero, which parseRate accepts, fails the minimum here.
      const auto size = parseRate(value);
      if (!size || *size < kMinWindow) {
        return cat(
            {"--window must be a size of at least 1M (bytes, with an optional k, M or G "
             "suffix), not '",
             value, "'"});
      }
      opt.window = *size;
      return {};
    }
    case Id::kLimitRate: {
      // The optional is tested and not the number, because 0 is a valid rate that means no limit.
      const auto rate = parseRate(value);
      if (!rate) {
        return cat(
            {"--limit-rate must be a number of bytes per second with an optional k, M or "
             "G suffix, not '",
             value, "'"});
      }
      opt.rateLimit = *rate;
      return {};
    }
    case Id::kConnectTimeout:
    case Id::kTimeout: {
      // The two time-outs share their parsing and differ in the field that receives the result.
      // displayName puts the right option into the error, and the conditional below picks the
      // field to assign.
      const auto ms = parseSeconds(value);
      if (!ms) {
        return cat({displayName(o), " must be a number of seconds above 0 and at most 86400, not '",
                    value, "'"});
      }
      (o.id == Id::kTimeout ? opt.receiveTimeoutMs : opt.connectTimeoutMs) = *ms;
      return {};
    }
    case Id::kInsecure:
      opt.insecure = true;
      return {};
    case Id::kLocationTrusted:
      opt.locationTrusted = true;
      return {};
    case Id::kInputFile:
      if (value.empty()) return "--input-file needs a file name (or - for standard input)";
      opt.inputFile = std::string(value);
      return {};
    case Id::kParallelJobs:
      // The number is stored before its range is checked, so a refused value such as 99 stays in
      // opt.parallelJobs. That has no effect as long as the returned error ends the run.
      if (!parseNumber(value, opt.parallelJobs) || opt.parallelJobs < 1 ||
          opt.parallelJobs > kMaxParallelJobs) {
        return cat({"--jobs must be a number from 1 to 16, not '", value, "'"});
      }
      return {};
    case Id::kUser:
      // The reason is passed on alone, without the value that other errors quote, because the
      // value may hold a password.
      if (auto why = checkUserOption(value)) return *why;
      opt.user = std::string(value);
      // What counts is the ':' and not the password: -u me asks on the terminal, while -u me:
      // gives an empty password and does not ask.
      opt.askPassword = value.find(':') == std::string_view::npos;
      return {};
    case Id::kNetrc:
      opt.netrc = true;
      return {};
    case Id::kNetrcFile:
      if (value.empty()) return "--netrc-file needs a file name";
      opt.netrcFile = std::string(value);
      return {};
    case Id::kProxy:
      // The reasons from checkProxyUrl lack the option name, so it is put in front here. The URL
      // is left out on purpose, as it can carry a password.
      if (auto why = checkProxyUrl(value)) return cat({"--proxy ", *why});
      opt.proxy = std::string(value);
      return {};
    case Id::kOutputDir:
      if (value.empty()) return "--output-dir needs a folder name";
      opt.outputDir = std::string(value);
      return {};
    case Id::kTries:
      if (!parseNumber(value, opt.tries) || opt.tries < 1 || opt.tries > kMaxTries) {
        return cat({"--tries must be a number from 1 to 100, not '", value, "'"});
      }
      return {};
    case Id::kRetryWait: {
      // parseWait and not parseSeconds, because a wait of 0 is allowed and means trying again at
      // once.
      const auto ms = parseWait(value);
      if (!ms) {
        return cat({"--retry-wait must be a number of seconds from 0 to 86400, not '", value, "'"});
      }
      opt.retryWaitMs = *ms;
      return {};
    }
    case Id::kRetryMaxWait: {
      // Read by the same rule as --retry-wait. The two values are not compared with each other, so
      // a maximum below the first wait is accepted.
      const auto ms = parseWait(value);
      if (!ms) {
        return cat(
            {"--retry-max-wait must be a number of seconds from 0 to 86400, not '", value, "'"});
      }
      opt.retryMaxWaitMs = *ms;
      return {};
    }
    case Id::kNoValidators:
      opt.validators = false;
      return {};
    case Id::kNoTimestamps:
      opt.timestamps = false;
      return {};
    case Id::kContentDisposition:
      opt.contentDisposition = true;
      return {};
    case Id::kXattr:
      opt.xattr = true;
      return {};
    case Id::kNoTailSharing:
      opt.tailSharing = false;
      return {};
    case Id::kNoEarlyMirrors:
      opt.earlyMirrors = false;
      return {};
    case Id::kCaCertificate:
      if (value.empty()) return "--ca-certificate needs a file name";
      opt.caCertificate = std::string(value);
      return {};
    case Id::kQuiet:
    case Id::kSilent:
      opt.quiet = true;
      return {};
    case Id::kVerbose:
      opt.verbose = true;
      return {};
    case Id::kJson:
      opt.json = true;
      return {};
    case Id::kDemo:
      opt.demo = true;
      return {};
    case Id::kHelp:
      opt.help = true;
      return {};
    case Id::kVersion:
      opt.version = true;
      return {};
  }
  // Reached only when an Id has no case above. The text is returned as a usage error, so such an
  // option fails visibly instead of being ignored.
  return "internal: unhandled option";
}

// Cross-option rules, checked once everything is read.
std::string checkCombination(Options& opt, const std::vector<const OptionInfo*>& seen) {
  // These three pairs can be judged from the flags alone, since each flag is set by its option and
  // by nothing else in apply that means something different. -s counts as --quiet and -C - as
  // --continue.
  if (opt.quiet && opt.verbose) return "--quiet and --verbose exclude each other";
  if (opt.resume && opt.force) return "--continue and --force exclude each other";
  if (opt.noClobber && opt.force) return "--no-clobber and --force exclude each other";
  // Counts how often an option was typed, in its short or long form. The fields of opt cannot
  // answer that: they hold the last value, and --checksum md5=... leaves the same trace as --md5.
  const auto given = [&](Id id) {
    return std::count_if(seen.begin(), seen.end(),
                         [id](const OptionInfo* o) { return o->id == id; });
  };
  // Two --checksum options of different kinds would fill both opt.md5 and opt.checksum, and two of
  // the same kind would silently keep the last. Counting catches both.
  if (given(Id::kChecksum) > 1) return "--checksum can be given once";
  if (given(Id::kChecksum) != 0 && given(Id::kMd5) != 0) {
    return "--md5 and --checksum exclude each other";
  }
  if (opt.urls.size() > kMaxUrls) return "at most 10 URLs (mirrors of one file) can be given";
  if (opt.demo && !opt.urls.empty()) return "--demo takes no URL";
  // Runs before the list rules so that -o - together with -i is explained as a matter of standard
  // output. The list rules would refuse it too, but with advice about --output-dir.
  if (std::string why = checkStdoutCombination(opt, given(Id::kWindow) != 0); !why.empty()) {
    return why;
  }
  // An empty inputFile means that -i was not given, since apply refuses an empty file name.
  if (!opt.inputFile.empty()) {
    if (std::string why = checkListCombination(opt, given(Id::kOutput) != 0); !why.empty()) {
      return why;
    }
  }
  if (given(Id::kNetrc) != 0 && given(Id::kNetrcFile) != 0) {
    return "--netrc and --netrc-file exclude each other";
  }
  // With nothing to download the demo runs, unless an option was typed that has no meaning there.
  // The list is in command-line order, so the first such option is named: --tag x alone gives
  // '--tag needs a URL', while -n 3 alone starts the demo with 3 connections.
  if (opt.urls.empty() && opt.inputFile.empty()) {
    for (const OptionInfo* o : seen) {
      if (o->needsUrl) return displayName(*o) + " needs a URL";
    }
    // Tells a demo that was chosen for lack of a URL from one asked for with --demo. It has to be
    // set before the next line makes the two look alike.
    if (!opt.demo) opt.demoImplicit = true;
    opt.demo = true;
  }
  return {};
}

}  // namespace

std::optional<std::array<uint8_t, 16>> parseMd5(std::string_view hex) {
  // The exact length is checked first because the loop reads 32 characters without further tests.
  if (hex.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> digest{};
  for (size_t i = 0; i < 16; ++i) {
    uint8_t byte = 0;
    // Each pair gives one byte, in either case: ff and FF both give 255. from_chars skips no
    // blanks and takes no 0x, so for the pair 0x it stops after the 0 and the comparison with the
    // pair's end refuses it.
    const auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, byte, 16);
    if (ec != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    digest[i] = byte;
  }
  return digest;
}

// Returns the reason without the option name, which the caller adds. The checks build on each
// other: once a ':' is known to exist past the first character, the name can be cut out and
// examined.
std::optional<std::string> checkHeader(std::string_view header) {
  // The whole text is searched, the value included, since a line break in either part would start
  // another header line in the request.
  if (header.find_first_of("\r\n") != std::string_view::npos) return "contains a line break";
  const size_t colon = header.find(':');
  if (colon == std::string_view::npos) return "has no ':' between name and value";
  if (colon == 0) return "has an empty name";
  // Only the name is restricted; the value may hold blanks and UTF-8, and may be empty as in
  // 'X-Test:'. A blank in front of the ':' belongs to the name and is refused.
  for (const char c : header.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '(' || c == ')' || c == '"' || c == '/' || c == '@' ||
        c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == '=' || c == '\\' ||
        c == '<' || c == '>' || c == '?') {
      return "has a character a header name cannot hold";
    }
  }
  // The name has no blanks left at this point, so a spelling such as 'Range :' cannot slip past
  // the exact comparison.
  if (isRangeName(header.substr(0, colon))) {
    return "is a Range header, which zebget does not send: the downloader asks for the byte "
           "ranges of the file itself";
  }
  return std::nullopt;
}

// One pass with i as the position; an option that takes its value from the next argument advances
// i itself. Errors are written to result.error and end the outer loop through result.ok(), so a
// break inside the bundle loop is enough to stop everything. On error the options hold whatever
// was read up to that point.
ParseResult parseArguments(std::span<const std::string_view> args) {
  ParseResult result;
  Options& opt = result.options;
  std::vector<const OptionInfo*> seen;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size() && result.ok(); ++i) {
    const std::string_view arg = args[i];
    // Operands are whatever follows --, whatever does not start with '-', and texts shorter than
    // two characters. A lone '-' is therefore handed to prepareUrl and not treated as an option.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (arg.empty()) {
        result.error = "an empty argument is not a URL";
        break;
      }
      PreparedUrl url = prepareUrl(arg);
      // An empty URL is the sign of refusal, with the reason in url.error. Both this message and
      // the note below pass the address through maskPassword before showing it.
      if (url.url.empty()) {
        result.error = cat({"URL '", maskPassword(arg), "' ", url.error});
        break;
      }
      // The assumption is recorded as a note and not as an error, so parsing goes on. The note
      // must be built before the next statement moves url.url away.
      if (url.assumedHttp) {
        opt.notes.push_back(cat(
            {"zebget: '", maskPassword(arg), "' has no scheme; taken as ", maskPassword(url.url)}));
      }
      opt.urls.push_back(std::move(url.url));
      continue;
    }
    // wget's -nc would otherwise read as -n c.
    if (arg == "-nc") {
      // Only the exact argument -nc is caught. In a longer bundle such as -qnc the c still becomes
      // the value of -n and is refused as a number.
      result.error = "-nc is read as -n c; for wget's -nc write --no-clobber";
      break;
    }
    if (arg == "--") {
      // Just the first -- has this effect; a second one is already an operand by the test at the
      // top of the loop.
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::string_view body = arg.substr(2);
      // The first '=' separates name and value, so --checksum=md5=... keeps md5=... as its value.
      // Without an '=', eq is npos and substr returns the whole body as the name.
      const size_t eq = body.find('=');
      const OptionInfo* o = findLong(body.substr(0, eq));
      if (o == nullptr) {
        result.error = cat({"unknown option '--", body.substr(0, eq), "'"});
        break;
      }
      // Recorded before the value is applied; checkCombination uses the list only if the whole
      // command line was read without error.
      seen.push_back(o);
      std::string_view value;
      if (o->argument.empty()) {
        if (eq != std::string_view::npos) {
          result.error = displayName(*o) + " takes no value";
          break;
        }
      } else if (eq != std::string_view::npos) {
        // May be empty, as in --output=. Whether that is allowed is left to apply, which refuses
        // it for file names but accepts it for --tag.
        value = body.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like. That makes --output - work, and it
        // also means that --tag --json stores '--json' as the tag.
        value = args[++i];
      } else {
        result.error = cat({displayName(*o), " needs a value (", o->argument, ")"});
        break;
      }
      result.error = apply(*o, value, opt);
      continue;
    }
    // One or more short options bundled: -qc, -n5, -o FILE.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionInfo* o = findShort(arg[k]);
      if (o == nullptr) {
        result.error = cat({"unknown option '-", arg.substr(k, 1), "'"});
        // Leaves the bundle loop only; the outer loop then ends because an error is set.
        break;
      }
      seen.push_back(o);
      if (o->argument.empty()) {
        result.error = apply(*o, {}, opt);
        if (!result.ok()) break;
        continue;
      }
      // The rest of the argument is the value as it stands. An '=' is not skipped here, so -n=5
      // passes '=5' on and is refused.
      std::string_view value = arg.substr(k + 1);
      if (value.empty()) {
        if (i + 1 >= args.size()) {
          result.error = cat({"-", arg.substr(k, 1), " needs a value (", o->argument, ")"});
          break;
        }
        // Nothing was attached, so the value is the next argument, as in -o FILE. Advancing i
        // keeps it from being read again as an operand.
        value = args[++i];
      }
      result.error = apply(*o, value, opt);
      // The value has used up the rest of the argument, so its characters must not be read as
      // further options.
      break;
    }
  }
  // Asking for help or the version lifts the combination rules, so -h works beside options that
  // exclude each other. An unknown option or bad value is still reported, even when -h came before
  // it.
  if (result.ok() && !opt.help && !opt.version) result.error = checkCombination(opt, seen);
  return result;
}

namespace {

// With the indent below, this leaves 50 columns for an option's description.
constexpr size_t kHelpWidth = 80;
constexpr size_t kHelpIndent = 30;

// `text` broken at blanks into lines of at most `width` columns, each after
// `indent` blanks but the first, which goes after `first` (padded to `indent`).
[[nodiscard]] std::string wrapped(std::string first, std::string_view text, size_t indent,
                                  size_t width = kHelpWidth) {
  std::string out;
  // A left part that would touch the description gets a line of its own: '  -b, --cookie' with its
  // argument is 32 columns wide, above the indent of 30, so its help starts on the next line.
  if (first.size() < indent) {
    first.resize(indent, ' ');
  } else {
    out += first + "\n";
    first = std::string(indent, ' ');
  }
  std::string line = std::move(first);
  // Marks where the words begin. A line longer than this already holds a word, and both tests in
  // the loop rely on that.
  size_t lineStart = line.size();
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    // The 1 is the blank in front of the word. A word too long for any line is still placed when
    // the line is empty, which avoids blank lines and keeps the loop moving.
    if (line.size() > lineStart && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = std::string(indent, ' ');
      lineStart = line.size();
    }
    if (line.size() > lineStart) line += ' ';
    line += word;
  }
  // The last line is still pending when the words run out, so it is added here; an empty text
  // yields just the padded left part.
  return out + line + "\n";
}

}  // namespace

// The option list comes from kOptions and most exit codes from kExitCodes, so a new row shows up
// by itself. The usage lines and the closing paragraphs are fixed text and have to be kept in step
// by hand, the limit of 10 URLs among them.
std::string helpText() {
  std::string text =
      "Usage: zebget [OPTIONS] URL [URL...]\n"
      "       zebget [OPTIONS] -i FILE [-j N] [URL...]\n"
      "       zebget --demo\n"
      "\n"
      "Download one file over several parallel HTTP/HTTPS connections. Every URL is a\n"
      "mirror of the same file (at most 10). With -i, every line of FILE is one more\n"
      "file (its mirrors separated by blanks). Without a URL or -i, zebget runs its\n"
      "demo.\n"
      "\n"
      "Options:\n";
  for (const auto& o : kOptions) {
    std::string left = "  ";
    // Four blanks stand in for '-x, ' so that the long names line up. The view of length 1 is
    // needed because shortName is a single char without a terminating NUL.
    left += o.shortName != 0 ? cat({"-", std::string_view(&o.shortName, 1), ", "}) : "    ";
    left += cat({"--", o.longName});
    if (!o.argument.empty()) left += cat({" ", o.argument});
    text += wrapped(left, o.help, kHelpIndent);
  }
  text += "\nExit status:\n";
  for (const ExitCodeInfo& e : kExitCodes) {
    text += wrapped(cat({"  ", std::to_string(e.code)}), e.meaning, 7);
  }
  // A status caused by a signal is 128 plus its number, by shell convention: 2 for SIGINT gives
  // 130, 15 for SIGTERM gives 143 and 1 for SIGHUP gives 129.
  text += wrapped("  130", "interrupted by Ctrl-C (SIGINT); SIGTERM gives 143, SIGHUP 129", 7);
  // The same sum for SIGPIPE, which is signal 13.
  text += wrapped("  141", "-o -: the reader closed standard output before the end", 7);
  text +=
      "A download goes into FILE.part until it is complete; an interrupted or killed\n"
      "one is kept there, and the same command continues it. An existing FILE of the\n"
      "server's length is skipped as already complete, so a rerun of an interrupted\n"
      "list finishes it.\n"
      "Several downloads (-i): every file is reported, then a summary; the exit status\n"
      "is that of the first download in list order that did not succeed (130 and the\n"
      "like when interrupted).\n";
  return text;
}

// The names come without the leading dashes, in table order, and as copies the caller owns.
std::vector<std::string> longOptionNames() {
  std::vector<std::string> names;
  for (const auto& o : kOptions) names.emplace_back(o.longName);
  return names;
}

}  // namespace zebnet::zebget
