// The options block through zebget against the local test server: a SHA-2
// --checksum is checked on the finished file, an output name of any
// characters is created exactly, --timeout reaches the library's receive
// time-out, and --json says whether the certificate checks were on.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint32_t kSeed = 23;
constexpr uint64_t kSize = 1 << 20;

// The hex digest of the served content, computed with libcrypto itself.
std::string servedDigest(const EVP_MD* md) {
  const std::string content = httpd::contentOf(kSeed, 0, kSize);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &length, md, nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// The digest with its first digit changed.
std::string spoiled(std::string hex) {
  hex[0] = hex[0] == '0' ? '1' : '0';
  return hex;
}

class CliOptions : public ::testing::Test {
 protected:
  void SetUp() override { server_.addFile("/f.bin", kSize, kSeed); }

  ChildResult run(const std::vector<std::string>& args) {
    ChildOptions options;
    options.cwd = dir_.path();
    return runZebget(args, options);
  }

  [[nodiscard]] static std::string served() { return httpd::contentOf(kSeed, 0, kSize); }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliOptions, ASha2ChecksumAcceptsTheRightFileAndRemovesAWrongOne) {
  const std::string sha256 = servedDigest(EVP_sha256());
  const std::string sha512 = servedDigest(EVP_sha512());
  ASSERT_EQ(sha256.size(), 64u);
  ASSERT_EQ(sha512.size(), 128u);
  struct Case {
    std::string checksum;
    bool right;
  };
  const Case kCases[] = {
      {"sha256=" + sha256, true},
      {"SHA512=" + sha512, true},
      {"sha256=" + spoiled(sha256), false},
      {"sha512=" + spoiled(sha512), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.checksum);
    const ChildResult r = run({"-q", "--json", "--checksum", c.checksum, server_.url("/f.bin")});
    const auto json = parseJson(r.out);
    ASSERT_TRUE(json.has_value()) << r.out;
    if (c.right) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ((*json)["error"].number, 0);
      EXPECT_EQ(readFile(dir_.file("f.bin")), served());
      std::filesystem::remove(dir_.file("f.bin"));
    } else {
      EXPECT_EQ(r.exitCode, 7) << r.err;
      EXPECT_EQ((*json)["error"].number, -15) << r.out;
      EXPECT_TRUE(dir_.entries().empty());
    }
  }
}

TEST_F(CliOptions, AnOutputNameOutsideGbkIsCreatedExactly) {
  for (const std::string name : {"😀.bin", "ملف.bin", "名前 😀 ملف.bin"}) {
    SCOPED_TRACE(name);
    const ChildResult r = run({"-q", "-o", name, server_.url("/f.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{name});
    EXPECT_EQ(readFile(dir_.file(name)), served());
    std::filesystem::remove(dir_.file(name));
  }
}

TEST_F(CliOptions, ANameOutsideGbkFromTheUrlIsCreatedExactly) {
  server_.addFile("/%F0%9F%98%80.bin", 5000, 4);
  const ChildResult r = run({"-q", server_.url("/%F0%9F%98%80.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"😀.bin"});
}

TEST_F(CliOptions, TimeoutIsTheLibrarysReceiveTimeOut) {
  // Silent for 20 s before the response head: the fixed 60 s receive
  // time-out would outwait it and succeed; half a second does not.
  server_.setFaults("/f.bin", httpd::Faults{.stallMs = 20000, .stallAfterBytes = -1});
  const ChildResult r =
      run({"-q", "--json", "-n", "1", "--retry", "1", "--timeout", "0.5", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 6) << r.err;
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  EXPECT_EQ((*json)["error"].number, 12002) << r.out;
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(CliOptions, JsonSaysTheCertificateChecksWereOn) {
  const ChildResult r = run({"-q", "--json", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  ASSERT_TRUE(json->has("insecure")) << r.out;
  EXPECT_EQ((*json)["insecure"].type, Json::Type::kBool);
  EXPECT_FALSE((*json)["insecure"].boolean);
}

}  // namespace
}  // namespace zebnet::cli_test
