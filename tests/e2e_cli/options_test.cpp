// The command-line rules, checked on the parser directly.
#include "options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "job.h"
#include "run.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

// These tests stay in process and follow a command line on its way to the library. parseArguments
// turns arguments into Options or an error, requestFrom makes a JobRequest of them, and jobOptions
// and jobFlags derive the ZnOptions block and the flags from that request. The readers of single
// values, parseRate, parseSeconds, parseChecksum and parseMd5, are also called directly, because
// their limits and rounding need more cases than whole command lines would show clearly. Most
// tests are tables whose rows are traced, so a failure names its row.
constexpr std::string_view kUrl = "http://127.0.0.1:8080/f.bin";

// The argument vector ends with this call while the result is read later. The characters behind
// the views must live longer, which holds for literals and for the named strings the tests keep.
ParseResult parse(std::vector<std::string_view> args) { return parseArguments(args); }

struct BadCase {
  std::vector<std::string_view> args;
  // A piece of the message, not all of it: long where the wording guides the user, one word where
  // only the subject matters.
  std::string_view errorPart;
};

TEST(Options, RefusesBadUsageWithAReason) {
  // Many rows sit just outside a limit: 0 and 11 around the 1 to 10 connections, eleven URLs where
  // ten are allowed, and 32 characters for --md5 of which the last is no hexadecimal digit. --md5
  // together with --checksum is refused even when both name the same digest. Options that need a
  // URL are refused without one and do not fall back to the demo.
  const BadCase kCases[] = {
      {{"ftp://127.0.0.1/f.bin"}, "is not an http:// or https:// URL"},
      {{"http:///f.bin"}, "has no host"},
      {{"http://h:0/f"}, "port"},
      {{"http://h:99999/f"}, "port"},
      {{"http://h/a b"}, "blank"},
      {{"http://h/a;b"}, "';'"},
      {{"-n", "0", kUrl}, "--connections must be a number from 1 to 10"},
      {{"-n", "11", kUrl}, "--connections must be a number from 1 to 10"},
      {{"--connections=x", kUrl}, "--connections"},
      {{"--md5", "abc", kUrl}, "--md5 needs 32 hexadecimal digits"},
      {{"--md5", "0123456789abcdef0123456789abcdeg", kUrl}, "--md5"},
      {{"-H", "NoColon", kUrl}, "has no ':'"},
      {{"-H", ": value", kUrl}, "empty name"},
      {{"-H", "Bad Name: v", kUrl}, "header name"},
      // The downloader asks for its ranges itself; a Range of the user's would
      // make a server answer part of the file to a request meant for all of it.
      {{"-H", "Range: bytes=0-99", kUrl}, "is a Range header"},
      {{"-H", "range:bytes=0-", kUrl}, "is a Range header"},
      {{"--header=RANGE: bytes=5-", kUrl}, "is a Range header"},
      {{"--length", "0", kUrl}, "--length"},
      {{"--length", "12x", kUrl}, "--length"},
      {{"--retry", "0", kUrl}, "--retry"},
      {{"--limit-rate", "fast", kUrl}, "--limit-rate must be a number of bytes per second"},
      {{"--limit-rate=17179869184G", kUrl}, "--limit-rate must be"},
      {{"--timeout", "0", kUrl}, "--timeout must be a number of seconds above 0"},
      {{"--timeout", "86401", kUrl}, "--timeout must be"},
      {{"--connect-timeout", "1s", kUrl}, "--connect-timeout must be"},
      {{"--checksum", "sha1=00", kUrl}, "--checksum knows the types md5, sha256 and sha512"},
      {{"--checksum", "d41d8cd98f00b204e9800998ecf8427e", kUrl}, "--checksum needs TYPE=HEX"},
      {{"--checksum", "sha256=d41d8cd98f00b204e9800998ecf8427e", kUrl},
       "--checksum needs 64 hexadecimal digits for sha256"},
      {{"--checksum", "md5=d41d8cd98f00b204e9800998ecf8427e", "--md5",
        "d41d8cd98f00b204e9800998ecf8427e", kUrl},
       "--md5 and --checksum exclude each other"},
      {{"--checksum", "md5=d41d8cd98f00b204e9800998ecf8427e", "--checksum",
        "md5=d41d8cd98f00b204e9800998ecf8427e", kUrl},
       "--checksum can be given once"},
      {{"--checksum", "md5=d41d8cd98f00b204e9800998ecf8427e"}, "--checksum needs a URL"},
      {{"--insecure=yes", kUrl}, "--insecure takes no value"},
      {{"--bogus", kUrl}, "unknown option '--bogus'"},
      {{"-x", kUrl}, "unknown option '-x'"},
      {{kUrl, "-o"}, "-o needs a value"},
      {{kUrl, "--tag"}, "--tag needs a value"},
      {{"--quiet=1", kUrl}, "takes no value"},
      {{"-q", "-v", kUrl}, "exclude each other"},
      {{"-c", "--force", kUrl}, "exclude each other"},
      {{"-c"}, "--continue needs a URL"},
      {{"-o", "x.bin"}, "--output needs a URL"},
      {{"--demo", kUrl}, "--demo takes no URL"},
      {{""}, "empty argument"},
      {{kUrl, kUrl, kUrl, kUrl, kUrl, kUrl, kUrl, kUrl, kUrl, kUrl, kUrl}, "at most 10 URLs"},
  };
  for (const auto& c : kCases) {
    // Only the first argument is traced, so rows that begin with the same option are told apart by
    // the error text printed below.
    SCOPED_TRACE(std::string(c.args.front()));
    const ParseResult r = parse(c.args);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
  }
}

TEST(Options, ReadsEveryOptionInItsForms) {
  // One long command line mixes values in the next argument, values attached to the letter as in
  // -n3, and values after '='. An option that took too much or too little would shift what follows
  // it and show up in the other fields.
  const ParseResult r = parse({"-o",
                               "out.bin",
                               "-n3",
                               "-c",
                               "--tag=v1",
                               "--md5",
                               "00112233445566778899AABBCCDDEEFF",
                               "--length",
                               "1048576",
                               "-H",
                               "X-One: 1",
                               "--header=X-Two: 2",
                               "-A",
                               "agent/1",
                               "--retry",
                               "7",
                               "--ca-certificate",
                               "ca.pem",
                               "-v",
                               "--json",
                               kUrl,
                               "https://mirror.example/f.bin"});
  ASSERT_TRUE(r.ok()) << r.error;
  const Options& o = r.options;
  EXPECT_EQ(o.output, "out.bin");
  EXPECT_EQ(o.connections, 3u);
  EXPECT_TRUE(o.resume);
  EXPECT_EQ(o.tag, "v1");
  // Checked before the dereferences below, which need a value.
  ASSERT_TRUE(o.md5.has_value());
  // The first and last bytes show that the digits are read in pairs from left to right, in upper
  // case too.
  EXPECT_EQ((*o.md5)[0], 0x00);
  EXPECT_EQ((*o.md5)[15], 0xFF);
  EXPECT_EQ(o.length, 1048576u);
  // -H and --header= fill one list in the order given. The inner parentheses keep the macro from
  // splitting at the comma.
  EXPECT_EQ(o.headers, (std::vector<std::string>{"X-One: 1", "X-Two: 2"}));
  EXPECT_EQ(o.userAgent, "agent/1");
  EXPECT_EQ(o.retry, 7u);
  EXPECT_EQ(o.caCertificate, "ca.pem");
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.json);
  EXPECT_FALSE(o.demo);
  EXPECT_EQ(o.urls.size(), 2u);
}

TEST(Options, HeadersOnlyNamedLikeRangeAreKept) {
  // The refusal of Range must compare the complete header name. A search for "range" anywhere in
  // the text would wrongly refuse each of these four, the last of them for its value.
  const ParseResult r = parse(
      {"-H", "X-Range: 1", "-H", "Ranges: 2", "-H", "Range-Unit: 3", "-H", "Accept: range", kUrl});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.headers.size(), 4u);
}

TEST(Options, BundlesShortFlagsAndStopsAtDoubleDash) {
  // -qc is two flags, but in -on.bin the letter o takes the rest as its value. The n after it is
  // part of the file name and not the option -n. After -- the URL is still taken as one.
  const ParseResult r = parse({"-qc", "-on.bin", "--", kUrl});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.options.quiet);
  EXPECT_TRUE(r.options.resume);
  EXPECT_EQ(r.options.output, "n.bin");
  // Still the default, which confirms that the n in -on.bin was not read as an option.
  EXPECT_EQ(r.options.connections, kDefaultConnections);
}

TEST(Options, NoUrlMeansTheDemo) {
  // An empty command line also sets demoImplicit, which keeps it distinguishable from a demo that
  // was asked for by name.
  const ParseResult none = parse({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.options.demo);
  EXPECT_TRUE(none.options.demoImplicit);
  // The demo takes other options, though not a URL.
  const ParseResult asked = parse({"--demo", "-n", "3"});
  ASSERT_TRUE(asked.ok());
  EXPECT_TRUE(asked.options.demo);
  EXPECT_FALSE(asked.options.demoImplicit);
  EXPECT_EQ(asked.options.connections, 3u);
}

TEST(Options, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(parse({"--help"}).options.help);
  // -o without a URL is an error on its own; -h lifts that requirement.
  EXPECT_TRUE(parse({"-o", "x", "-h"}).ok());
  EXPECT_TRUE(parse({"-V"}).options.version);
}

TEST(Options, HelpDocumentsEveryOption) {
  const std::string help = helpText();
  // The names come from the program's own list, so an option added there without a line in the
  // help fails here.
  for (const auto& name : longOptionNames()) {
    SCOPED_TRACE(name);
    EXPECT_NE(help.find("--" + name), std::string::npos);
  }
  EXPECT_NE(help.find("130"), std::string::npos);
}

TEST(Options, TheOptionsBlockValuesHaveTheirDefaults) {
  // A bare URL leaves every other option alone, so the values below are pure defaults. A changed
  // default has to be changed here as well, on purpose.
  const ParseResult r = parse({kUrl});
  ASSERT_TRUE(r.ok()) << r.error;
  const Options& o = r.options;
  EXPECT_EQ(o.rateLimit, 0u);
  EXPECT_EQ(o.connectTimeoutMs, 0u);
  // A person's default, shorter than the library's 60 s (options.h).
  EXPECT_EQ(o.receiveTimeoutMs, 10000u);
  EXPECT_EQ(o.retry, 3u);
  EXPECT_FALSE(o.insecure);
  EXPECT_FALSE(o.checksum.has_value());
  EXPECT_FALSE(o.md5.has_value());
  EXPECT_TRUE(o.earlyMirrors);
  EXPECT_TRUE(o.tailSharing);
}

TEST(Options, RatesReadAsCurlReadsThem) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> bytes;  // nullopt: refused
  };
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Suffixes count in steps of 1024, so 1.5M is 1.5 * 1048576 = 1572864, written as 3 << 19. Up to
  // nine decimals are taken and the result is rounded down: 0.001k is 1.024 and gives 1. The
  // largest G value is 17179869183, because one more is 2^34 * 2^30 = 2^64 and no longer fits. 0.5
  // is refused since rounding down would make it 0, the value of a command line that asks for no
  // rate.
  const Case kCases[] = {
      {"0", 0},
      {"0.0", 0},
      {"1", 1},
      {"1000", 1000},
      {"500k", 500 * 1024},
      {"500K", 500 * 1024},
      {"1.5M", 3 << 19},
      {"2m", 2 << 20},
      {"2g", 2ull << 30},
      {"3G", 3ull << 30},
      {".5k", 512},
      {"1.k", 1024},
      {"1.9", 1},  // rounded down to whole bytes
      {"0.001k", 1},
      {"1.000000001G", (1ull << 30) + 1},
      {"18446744073709551615", kMax},
      {"17179869183G", 17179869183ull << 30},
      {"17179869184G", std::nullopt},  // 2^64
      {"18446744073709551616", std::nullopt},
      {"0.5", std::nullopt},           // not zero, yet below one byte per second
      {"1.0000000001", std::nullopt},  // ten decimals
      {"", std::nullopt},
      {"k", std::nullopt},
      {".", std::nullopt},
      {".k", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1kb", std::nullopt},
      {"1kk", std::nullopt},
      {"1T", std::nullopt},
      {"1e3", std::nullopt},
      {"1,5M", std::nullopt},
      {"1..5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    // Compares optionals, so a refusal expected as nullopt and a rate of 0 are different results.
    EXPECT_EQ(parseRate(c.text), c.bytes);
  }
}

TEST(Options, SecondsAreReadWithDecimalsAndBounded) {
  struct Case {
    std::string_view text;
    std::optional<uint32_t> ms;  // nullopt: refused
  };
  // Unlike rates, times round up: 1.2345 s is 1234.5 ms and gives 1235, and 0.0001 s gives 1
  // instead of vanishing to 0. The upper limit applies to the exact value, so 86400.0001 is
  // refused although its whole seconds are within it. Leading zeros do not count against the
  // length, and a very long number must be refused, not wrapped.
  const Case kCases[] = {
      {"0.5", 500},
      {".25", 250},
      {"2.", 2000},
      {"10", 10000},
      {"030", 30000},
      {"1.2345", 1235},  // fractions of a millisecond round up
      {"0.0001", 1},
      {"1.000", 1000},
      {"86400", 86400000},
      {"0000000000086400.000", 86400000},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"0.0000", std::nullopt},
      {"86400.0001", std::nullopt},
      {"86401", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1s", std::nullopt},
      {"1e2", std::nullopt},
      {"1,5", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parseSeconds(c.text), c.ms);
  }
}

TEST(Options, ChecksumsNeedAKnownTypeAndTheirWholeLength) {
  const std::string md5(32, 'a');
  // First, middle and last bytes differ, and so does the letter case, so the byte checks at the
  // end can notice a shifted or reversed digest.
  const std::string sha256 = "00" + std::string(60, 'F') + "7e";
  const std::string sha512(128, 'c');
  struct Case {
    std::string text;
    std::optional<DigestKind> kind;  // nullopt: refused
    size_t bytes;
  };
  // Two digits make a byte, so the types need 32, 64 and 128 digits. A digest of another type's
  // length is refused, not cut or padded. The rows with '+' have the right number of characters,
  // which leaves only the check of each character to refuse them.
  const Case kCases[] = {
      {"md5=" + md5, DigestKind::kMd5, 16},
      {"MD5=" + md5, DigestKind::kMd5, 16},
      {"sha256=" + sha256, DigestKind::kSha256, 32},
      {"SHA256=" + sha256, DigestKind::kSha256, 32},
      {"sha512=" + sha512, DigestKind::kSha512, 64},
      {"sha512=" + sha256, std::nullopt, 0},
      {"sha256=" + sha512, std::nullopt, 0},
      {"sha256=" + sha256 + "0", std::nullopt, 0},
      {"md5=" + md5.substr(1), std::nullopt, 0},
      {"md5=" + md5.substr(1) + "g", std::nullopt, 0},
      {"md5=+" + md5.substr(1), std::nullopt, 0},
      // The spelling other tools use is taken too.
      {"sha-256=" + sha256, DigestKind::kSha256, 32},
      {"SHA-512=" + sha512, DigestKind::kSha512, 64},
      {"sha-256=" + sha512, std::nullopt, 0},
      {"sha_256=" + sha256, std::nullopt, 0},
      {"sha--256=" + sha256, std::nullopt, 0},
      {"sha1=" + std::string(40, '0'), std::nullopt, 0},
      {"=" + md5, std::nullopt, 0},
      {md5, std::nullopt, 0},
      {"md5 =" + md5, std::nullopt, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const ChecksumResult r = parseChecksum(c.text);
    // Stops on a mismatch, so that below this line the checksum and the expected kind are either
    // both there or both absent.
    ASSERT_EQ(r.checksum.has_value(), c.kind.has_value()) << r.error;
    if (!r.checksum) {
      // A refusal has to carry a reason, not just an empty result.
      EXPECT_NE(std::strlen(r.error), 0u);
      continue;
    }
    EXPECT_EQ(r.checksum->kind, *c.kind);
    ASSERT_EQ(r.checksum->bytes.size(), c.bytes);
  }
  const ChecksumResult mixed = parseChecksum("sha256=" + sha256);
  ASSERT_TRUE(mixed.checksum.has_value());
  EXPECT_EQ(mixed.checksum->bytes.front(), 0x00);
  EXPECT_EQ(mixed.checksum->bytes[1], 0xFF);
  EXPECT_EQ(mixed.checksum->bytes.back(), 0x7E);
}

// What the command line puts into the block's flags and the ZnOptions block.
TEST(Options, TheJobGetsTheBlockTheOptionsAskFor) {
  // 126 ones and "ab" make 128 digits, so byte 0 is 0x11 and byte 63 is 0xAB. The table holds only
  // a view of this string, which must therefore stay alive until the loop is done.
  const std::string sha512 = "sha512=" + std::string(126, '1') + "ab";
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    // The digest in it stays zero; the loop checks the digest bytes apart from the other fields.
    ZnOptions want;
    uint32_t flags;
    bool md5;  // the block's own MD5 check
  };
  const auto options = [](uint64_t rate, uint32_t connectMs, uint32_t receiveMs, uint32_t tlsOff,
                          uint32_t kind) {
    // Starts from zeroes, so fields the row does not set are expected to be zero, apart from size.
    ZnOptions o{};
    o.size = sizeof o;
    o.rateLimit = rate;
    o.connectTimeoutMs = connectMs;
    o.receiveTimeoutMs = receiveMs;
    o.tlsVerifyOff = tlsOff;
    o.digestKind = kind;
    return o;
  };
  // Both features are on unless switched off; each --no- option takes away its own flag and leaves
  // the other.
  constexpr uint32_t kBoth = ZN_FLAG_TAIL_SHARING | ZN_FLAG_EARLY_MIRRORS;
  // zebget's own receive time-out goes to every job that names none.
  constexpr uint32_t kRecv = kDefaultReceiveTimeoutMs;
  // An MD5 given through --checksum travels in the request's md5 and leaves the block's digest
  // kind at none, while SHA-512 goes into the block itself.
  const Case kCases[] = {
      {"nothing asked: zero but zebget's receive time-out",
       {kUrl},
       options(0, 0, kRecv, 0, ZN_DIGEST_NONE),
       kBoth,
       false},
      {"rate", {"--limit-rate", "1.5M", kUrl}, options(3 << 19, 0, kRecv, 0, 0), kBoth, false},
      {"time-outs",
       {"--connect-timeout", "2.5", "--timeout=0.5", kUrl},
       options(0, 2500, 500, 0, 0),
       kBoth,
       false},
      {"insecure", {"-k", kUrl}, options(0, 0, kRecv, 1, 0), kBoth, false},
      {"insecure, long form", {"--insecure", kUrl}, options(0, 0, kRecv, 1, 0), kBoth, false},
      {"sha512",
       {"--checksum", sha512, kUrl},
       options(0, 0, kRecv, 0, ZN_DIGEST_SHA512),
       kBoth,
       false},
      {"md5 through --checksum: the block's check, no kind",
       {"--checksum=md5=00112233445566778899aabbccddeeff", kUrl},
       options(0, 0, kRecv, 0, ZN_DIGEST_NONE),
       kBoth,
       true},
      {"no early mirrors",
       {"--no-early-mirrors", kUrl},
       options(0, 0, kRecv, 0, 0),
       ZN_FLAG_TAIL_SHARING,
       false},
      {"neither flag",
       {"--no-early-mirrors", "--no-tail-sharing", kUrl},
       options(0, 0, kRecv, 0, 0),
       0,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParseResult r = parse(c.args);
    ASSERT_TRUE(r.ok()) << r.error;
    // The same path from parsed options to job is used for each row, so a value lost at any step
    // shows as a wrong field below.
    const JobRequest request = requestFrom(r.options, "f.bin");
    const ZnOptions got = jobOptions(request);
    EXPECT_EQ(got.size, sizeof(ZnOptions));
    EXPECT_EQ(got.rateLimit, c.want.rateLimit);
    EXPECT_EQ(got.connectTimeoutMs, c.want.connectTimeoutMs);
    EXPECT_EQ(got.receiveTimeoutMs, c.want.receiveTimeoutMs);
    EXPECT_EQ(got.tlsVerifyOff, c.want.tlsVerifyOff);
    EXPECT_EQ(got.digestKind, c.want.digestKind);
    EXPECT_EQ(jobFlags(request), c.flags);
    EXPECT_EQ(request.md5.has_value(), c.md5);
    if (c.md5) {
      EXPECT_EQ((*request.md5)[0], 0x00);
      EXPECT_EQ((*request.md5)[15], 0xFF);
    }
    if (got.digestKind == ZN_DIGEST_SHA512) {
      EXPECT_EQ(got.digest[0], 0x11);
      EXPECT_EQ(got.digest[63], 0xAB);
    } else {
      // Without a SHA-512 the digest bytes must be zero. That includes the MD5 row, whose bytes
      // belong in request.md5 and not here.
      EXPECT_EQ(std::memcmp(got.digest, ZnOptions{}.digest, sizeof got.digest), 0);
    }
  }
}

TEST(Options, Md5AcceptsBothCasesOnly32Digits) {
  EXPECT_TRUE(parseMd5("d41d8cd98f00b204e9800998ecf8427e").has_value());
  EXPECT_TRUE(parseMd5("D41D8CD98F00B204E9800998ECF8427E").has_value());
  // 31 digits, then 33: neither a short nor a long digest is accepted.
  EXPECT_FALSE(parseMd5("d41d8cd98f00b204e9800998ecf8427").has_value());
  EXPECT_FALSE(parseMd5("d41d8cd98f00b204e9800998ecf8427e0").has_value());
  // A sign in place of the first digit keeps the length at 32, so the length check alone would let
  // it through.
  EXPECT_FALSE(parseMd5("+41d8cd98f00b204e9800998ecf8427e").has_value());
}

}  // namespace
}  // namespace zebnet::zebget
