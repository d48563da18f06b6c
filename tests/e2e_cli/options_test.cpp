// The command-line rules, checked on the parser directly.
#include "options.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace zebnet::zebget {
namespace {

constexpr std::string_view kUrl = "http://127.0.0.1:8080/f.bin";

ParseResult parse(std::vector<std::string_view> args) { return parseArguments(args); }

struct BadCase {
  std::vector<std::string_view> args;
  std::string_view errorPart;
};

TEST(Options, RefusesBadUsageWithAReason) {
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
    SCOPED_TRACE(std::string(c.args.front()));
    const ParseResult r = parse(c.args);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
  }
}

TEST(Options, ReadsEveryOptionInItsForms) {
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
  ASSERT_TRUE(o.md5.has_value());
  EXPECT_EQ((*o.md5)[0], 0x00);
  EXPECT_EQ((*o.md5)[15], 0xFF);
  EXPECT_EQ(o.length, 1048576u);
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
  const ParseResult r = parse(
      {"-H", "X-Range: 1", "-H", "Ranges: 2", "-H", "Range-Unit: 3", "-H", "Accept: range", kUrl});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.headers.size(), 4u);
}

TEST(Options, BundlesShortFlagsAndStopsAtDoubleDash) {
  const ParseResult r = parse({"-qc", "-on.bin", "--", kUrl});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.options.quiet);
  EXPECT_TRUE(r.options.resume);
  EXPECT_EQ(r.options.output, "n.bin");
  EXPECT_EQ(r.options.connections, kDefaultConnections);
}

TEST(Options, NoUrlMeansTheDemo) {
  const ParseResult none = parse({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.options.demo);
  EXPECT_TRUE(none.options.demoImplicit);
  const ParseResult asked = parse({"--demo", "-n", "3"});
  ASSERT_TRUE(asked.ok());
  EXPECT_TRUE(asked.options.demo);
  EXPECT_FALSE(asked.options.demoImplicit);
  EXPECT_EQ(asked.options.connections, 3u);
}

TEST(Options, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(parse({"--help"}).options.help);
  EXPECT_TRUE(parse({"-o", "x", "-h"}).ok());
  EXPECT_TRUE(parse({"-V"}).options.version);
}

TEST(Options, HelpDocumentsEveryOption) {
  const std::string help = helpText();
  for (const auto& name : longOptionNames()) {
    SCOPED_TRACE(name);
    EXPECT_NE(help.find("--" + name), std::string::npos);
  }
  EXPECT_NE(help.find("130"), std::string::npos);
}

TEST(Options, Md5AcceptsBothCasesOnly32Digits) {
  EXPECT_TRUE(parseMd5("d41d8cd98f00b204e9800998ecf8427e").has_value());
  EXPECT_TRUE(parseMd5("D41D8CD98F00B204E9800998ECF8427E").has_value());
  EXPECT_FALSE(parseMd5("d41d8cd98f00b204e9800998ecf8427").has_value());
  EXPECT_FALSE(parseMd5("d41d8cd98f00b204e9800998ecf8427e0").has_value());
  EXPECT_FALSE(parseMd5("+41d8cd98f00b204e9800998ecf8427e").has_value());
}

}  // namespace
}  // namespace zebnet::zebget
