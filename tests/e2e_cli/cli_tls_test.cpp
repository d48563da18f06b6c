// https through zebget: --ca-certificate makes a test CA trusted; without it the
// same server is refused with an explanation that points at the option; -k
// takes the file from it (and from a server named otherwise) and says so.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "support/nginx.h"
#include "support/test_ca.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

class CliTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
    if (!testing::TestCa::available()) GTEST_SKIP() << "openssl is not installed";
    std::filesystem::create_directories(www_.path());
    content_ = std::string(1 << 20, '\0');
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 131 % 251);
    writeFile(www_.file("tls.bin"), content_);
  }

  ChildResult run(const std::vector<std::string>& args) {
    ChildOptions options;
    options.cwd = dir_.path();
    // Nothing but --ca-certificate may make the test CA trusted.
    options.env = {"SSL_CERT_FILE=/nonexistent/ca.pem", "SSL_CERT_DIR=/nonexistent"};
    return runZebget(args, options);
  }

  TempDir www_;
  TempDir dir_;
  std::string content_;
};

TEST_F(CliTls, CaCertificateMakesTheServerTrusted) {
  testing::TestCa ca;
  testing::Nginx server({.root = www_.path(), .certFile = ca.certFile(), .keyFile = ca.keyFile()});
  const ChildResult r = run({"--ca-certificate", ca.caFile(), server.url("/tls.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(dir_.file("tls.bin")), content_);
}

TEST_F(CliTls, UntrustedServerFailsWithAHint) {
  testing::TestCa ca;
  testing::Nginx server({.root = www_.path(), .certFile = ca.certFile(), .keyFile = ca.keyFile()});
  const ChildResult r = run({"--retry", "1", server.url("/tls.bin")});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_FALSE(fileExists(dir_.file("tls.bin")));
  const std::string url = server.url("/tls.bin");
  const std::string hostPort = url.substr(8, url.find('/', 8) - 8);
  EXPECT_EQ(r.err, "zebget: download failed: untrusted certificate from " + hostPort +
                       " (see --ca-certificate)\n");
}

TEST_F(CliTls, InsecureTakesTheFileFromAnUntrustedOrMisnamedServerAndWarns) {
  testing::TestCa ca;
  const auto misnamed = ca.issue("other", "DNS:other.example");
  struct Case {
    const char* name;
    std::string certFile, keyFile;
    std::vector<std::string> trust;  // extra arguments
  };
  const Case kCases[] = {
      {"an untrusted CA", ca.certFile(), ca.keyFile(), {}},
      {"another name, CA trusted",
       misnamed.certFile,
       misnamed.keyFile,
       {"--ca-certificate", ca.caFile()}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::Nginx server({.root = www_.path(), .certFile = c.certFile, .keyFile = c.keyFile});
    std::vector<std::string> args = c.trust;
    for (const char* a : {"-q", "--json", "--retry", "1"}) args.emplace_back(a);
    args.push_back(server.url("/tls.bin"));
    const ChildResult refused = run(args);
    EXPECT_EQ(refused.exitCode, 5) << refused.err;
    EXPECT_FALSE(fileExists(dir_.file("tls.bin")));

    args.insert(args.begin(), "-k");
    const ChildResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir_.file("tls.bin")), content_);
    // -q silences everything else, never this.
    EXPECT_EQ(r.err, "zebget: warning: TLS certificate checks are off\n");
    const auto json = parseJson(r.out);
    ASSERT_TRUE(json.has_value()) << r.out;
    EXPECT_TRUE((*json)["insecure"].boolean) << r.out;
    std::filesystem::remove(dir_.file("tls.bin"));
  }
}

}  // namespace
}  // namespace zebnet::cli_test
