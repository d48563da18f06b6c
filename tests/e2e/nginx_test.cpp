// Against a real server: Debian's nginx on 127.0.0.1 with a config of its
// own, over plain HTTP and over TLS with a CA made for the test.
#include "support/nginx.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include "e2e_fixture.h"
#include "engine/environment.h"
#include "support/test_ca.h"

namespace zebnet::e2e {
namespace {

// A 64 MiB file of pseudo-random words is served by a real nginx process, downloaded, and compared
// with its source block by block. The base fixture writes the file, while each test builds its own
// server from plain() or secure(), which only fill in options; that server lives as long as its
// object. The TLS fixture adds a test CA and names it in SSL_CERT_FILE, which has to be set before
// a job that should trust the server starts.
constexpr uint64_t kBig = 64ull << 20;

class NginxTest : public E2eTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the large file is not written and the test body does
    // not run.
    if (!testing::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
    E2eTest::SetUp();
    www_ = dir_ / "www";
    std::filesystem::create_directories(www_);
    // A fixed seed gives the same file in every run, so a content error can be reproduced.
    std::mt19937_64 rng(42);
    std::ofstream out(www_ / "big.bin", std::ios::binary);
    std::vector<uint64_t> block(1 << 16);
    // Each pass writes 65536 words of 8 bytes, or 512 KiB, so 128 passes give exactly 64 MiB. A
    // size that is no multiple of 512 KiB would be rounded up.
    for (uint64_t done = 0; done < kBig; done += block.size() * 8) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }

  ::testing::AssertionResult sameAsSource(const std::string& path) const {
    std::ifstream a(www_ / "big.bin", std::ios::binary);
    std::ifstream b(path, std::ios::binary);
    if (!b) return ::testing::AssertionFailure() << "no file";
    std::vector<char> x(1 << 20), y(1 << 20);
    uint64_t offset = 0;
    for (;;) {
      a.read(x.data(), static_cast<std::streamsize>(x.size()));
      b.read(y.data(), static_cast<std::streamsize>(y.size()));
      // Counts are compared before contents. A short read happens only at a file's end, so unequal
      // counts mean unequal lengths, and two zero counts mean that both ended together without a
      // difference.
      if (a.gcount() != b.gcount()) return ::testing::AssertionFailure() << "length differs";
      if (a.gcount() == 0) return ::testing::AssertionSuccess();
      if (std::memcmp(x.data(), y.data(), static_cast<size_t>(a.gcount())) != 0) {
        // The offset is the start of the block, so the first difference lies within the 1 MiB
        // after it.
        return ::testing::AssertionFailure() << "content differs near " << offset;
      }
      offset += static_cast<uint64_t>(a.gcount());
    }
  }

  // Returned by value, so a test can change its copy, as the resume test does with the rate.
  testing::NginxOptions plain() const {
    testing::NginxOptions options;
    options.root = www_.string();
    return options;
  }

  std::filesystem::path www_;
};

TEST_F(NginxTest, BigFileOverOneFiveAndTenConnections) {
  testing::Nginx nginx(plain());
  for (uint32_t connections : {1u, 5u, 10u}) {
    SCOPED_TRACE(connections);
    // Otherwise the good file of the previous pass could make a failed download look right.
    std::filesystem::remove(target());
    const Outcome o = run(block(nginx.url("/big.bin"), connections));
    EXPECT_EQ(o.error, 0) << o.message;
    EXPECT_TRUE(sameAsSource(target()));
  }
}

TEST_F(NginxTest, TenConnectionsRaiseThePerServerLimitAndTheCleanupRestoresIt) {
  testing::Nginx nginx(plain());
  const net::HttpClient& http = *engine::defaultEnvironment().http;
  // The limit belongs to the shared client and outlives the job, so the baseline must be read
  // before the start.
  const uint32_t before = http.maxConnsPerServer();
  uint32_t during = 0;
  watcher_.setAnswer([&](uint32_t code) {
    // The raised limit can be seen only while the job runs, so it is sampled inside the callback
    // and checked after run has returned.
    if (code == ZN_NOTIFY_CONNECTED) during = http.maxConnsPerServer();
    return 1;
  });
  const Outcome o = run(block(nginx.url("/big.bin"), 10));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_EQ(during, before + 50);
  EXPECT_EQ(http.maxConnsPerServer(), before);
}

TEST_F(NginxTest, ResumeAfterAStopEndsByteExact) {
  testing::NginxOptions slow = plain();
  slow.limitRate = 8 << 20;  // so the stop comes well before the end
  // Held by pointer so that the slow server can be shut down in mid-test, before the fast one
  // starts.
  auto first = std::make_unique<testing::Nginx>(slow);
  DownParamEx b = block(first->url("/big.bin"), 5);
  b.resume = 1;
  b.tag = "nginx";
  // Stop at the first pass with enough data for a record; on loopback the
  // whole file would otherwise be in before a host could react.
  watcher_.setAnswer([&](uint32_t code) {
    return code == ZN_NOTIFY_DATA && HttpGetReceivedLength(handle_) >= 65536 ? 0 : 1;
  });
  Outcome o = run(b);
  ASSERT_EQ(o.error, -5);
  ASSERT_TRUE(std::filesystem::exists(target()));
  first.reset();
  testing::Nginx nginx(plain());
  // The old answer would stop the second job as well, once it had 65536 bytes.
  watcher_.setAnswer(nullptr);
  // The block is rebuilt because the URL comes from the new server; the tag stays the same for the
  // resume.
  b = block(nginx.url("/big.bin"), 5);
  b.resume = 1;
  b.tag = "nginx";
  o = run(b);
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_GT(HttpGetResumedLength(handle_), 0u);
  EXPECT_TRUE(sameAsSource(target()));
}

class TlsTest : public NginxTest {
 protected:
  void SetUp() override {
    NginxTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the CA would
    // still be made.
    if (IsSkipped()) return;
    if (!testing::TestCa::available()) GTEST_SKIP() << "openssl is not installed";
    ca_ = std::make_unique<testing::TestCa>();
    ::setenv("SSL_CERT_FILE", ca_->caFile().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    NginxTest::TearDown();
  }
  testing::NginxOptions secure() const {
    testing::NginxOptions options = plain();
    options.certFile = ca_->certFile();
    options.keyFile = ca_->keyFile();
    return options;
  }
  std::unique_ptr<testing::TestCa> ca_;
};

TEST_F(TlsTest, HttpsDownloadIsVerifiedAndByteExact) {
  testing::Nginx nginx(secure());
  // Makes sure that TLS is really in use; over plain HTTP the rest would pass just as well.
  ASSERT_EQ(nginx.url("/big.bin").rfind("https://", 0), 0u);
  const Outcome o = run(block(nginx.url("/big.bin"), 5));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsSource(target()));
}

TEST_F(TlsTest, UntrustedCertificateFailsTheJob) {
  testing::Nginx nginx(secure());
  ::unsetenv("SSL_CERT_FILE");  // the system store does not know the test CA
  const Outcome o = run(block(nginx.url("/big.bin"), 2));
  EXPECT_NE(o.error, 0);
  // Any code above 12000 will do, which tells a client failure from the job's own negative codes.
  EXPECT_GT(o.error, 12000) << "a client error code, got " << o.error;
  EXPECT_FALSE(std::filesystem::exists(target()));
}

}  // namespace
}  // namespace zebnet::e2e
