// https against a real server (Debian's nginx) with a test CA: certificates
// are verified, a private CA is trusted through SSL_CERT_FILE, and a large
// file arrives intact over one and over several parallel connections.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "httpd/content.h"
#include "net_harness.h"
#include "support/nginx.h"
#include "support/test_ca.h"

namespace zebnet::net_test {
namespace {

constexpr uint64_t kSize = 16ull << 20;
constexpr uint32_t kSeed = 77;

bool sameAsFile(const std::string& bytes, uint64_t offset) {
  constexpr size_t kChunk = 1 << 20;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - at);
    if (bytes.compare(at, n, httpd::contentOf(kSeed, offset + at, n)) != 0) return false;
  }
  return true;
}

// The code the send of a GET for /big.bin over https ends with.
std::optional<uint32_t> sendOutcome(Harness& h, uint16_t port) {
  Sink sink;
  const auto request = h.open(Harness::local(port, "/big.bin", true), sink);
  const std::optional<uint32_t> error = Harness::send(*request, sink);
  Harness::close(*request, sink);
  return error;
}

// Fetches /big.bin over https and checks every byte of it.
void expectWholeFile(Harness& h, uint16_t port) {
  Sink sink;
  const auto request = h.open(Harness::local(port, "/big.bin", true), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  const Body body = Harness::readAll(*request, sink);
  EXPECT_TRUE(body.ended);
  ASSERT_EQ(body.bytes.size(), kSize);
  EXPECT_TRUE(sameAsFile(body.bytes, 0));
  Harness::close(*request, sink);
}

// Sets an environment variable for the test's lifetime (sessions read the
// trust store settings when they are opened).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = std::make_unique<std::string>(old);
    if (value != nullptr) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::unique_ptr<std::string> old_;
};

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Nginx::available()) return;
    ca_ = std::make_unique<testing::TestCa>();
    root_ = ca_->folder() + "/www";
    std::filesystem::create_directory(root_);
    std::ofstream out(root_ + "/big.bin", std::ios::binary);
    constexpr size_t kChunk = 1 << 20;
    for (uint64_t at = 0; at < kSize; at += kChunk) {
      const std::string chunk = httpd::contentOf(kSeed, at, kChunk);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  static void TearDownTestSuite() { ca_.reset(); }

  void SetUp() override {
    if (!testing::Nginx::available()) {
      GTEST_SKIP() << "nginx is not installed (apt-get install nginx-light): TLS tests skipped";
    }
  }
  [[nodiscard]] testing::NginxOptions options() const {
    return {.root = root_, .certFile = ca_->certFile(), .keyFile = ca_->keyFile()};
  }

  static std::unique_ptr<testing::TestCa> ca_;
  static std::string root_;
};

std::unique_ptr<testing::TestCa> Tls::ca_;
std::string Tls::root_;

TEST_F(Tls, ALargeFileOverOneVerifiedConnection) {
  testing::Nginx server(options());
  const ScopedEnv trust("SSL_CERT_FILE", &ca_->caFile());
  Harness h;
  expectWholeFile(h, server.port());
}

TEST_F(Tls, FiveParallelRangesRunOnFourIoThreads) {
  // As the engine fetches: open-ended ranges from each part's start, each
  // read up to where the next part begins and then closed.
  constexpr int kParts = 5;
  testing::Nginx server(options());
  const ScopedEnv trust("SSL_CERT_FILE", &ca_->caFile());
  const ConnectionLimit limit(kParts);
  Harness h;
  std::vector<std::unique_ptr<Sink>> sinks;
  std::vector<std::unique_ptr<net::Request>> requests;
  const uint64_t part = kSize / kParts;
  for (int i = 0; i < kParts; ++i) {
    sinks.push_back(std::make_unique<Sink>());
    net::RequestSpec spec;
    if (i > 0) spec.range = net::ByteRange{.first = i * part};
    requests.push_back(
        h.open(Harness::local(server.port(), "/big.bin", true), *sinks.back(), spec));
    EXPECT_EQ(requests.back()->send(), 0u);
  }
  for (int i = 0; i < kParts; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(sinks[i]->wait(), 0u);
    const uint64_t start = i * part;
    const uint64_t end = i + 1 == kParts ? kSize : start + part;
    const Body body = Harness::readAll(*requests[i], *sinks[i], end - start);
    ASSERT_GE(body.bytes.size(), end - start);
    EXPECT_TRUE(sameAsFile(body.bytes.substr(0, end - start), start));
    Harness::close(*requests[i], *sinks[i]);
  }
  std::set<std::thread::id> threads;
  for (const auto& sink : sinks) {
    std::lock_guard<std::mutex> guard(sink->mutex);
    threads.insert(sink->threads.begin(), sink->threads.end());
  }
  EXPECT_EQ(threads.size(), 4u);
}

TEST_F(Tls, ACertificateForAnotherNameOrOutsideItsDatesIsRefusedWithItsOwnCode) {
  // The CA is trusted throughout: only the name or the dates are wrong.
  const std::string local = "IP:127.0.0.1,DNS:localhost";
  struct Case {
    const char* name;
    testing::TestCa::Issued certificate;
    uint32_t error;
  };
  const Case kCases[] = {
      {"another name", ca_->issue("other", "DNS:other.example"), net::kErrorCertNameInvalid},
      {"expired", ca_->issueDated("expired", local, "20000101000000Z", "20000102000000Z"),
       net::kErrorCertDateInvalid},
      {"not yet valid", ca_->issueDated("future", local, "20990101000000Z", "20990102000000Z"),
       net::kErrorCertDateInvalid},
  };
  const ScopedEnv trust("SSL_CERT_FILE", &ca_->caFile());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::Nginx server(
        {.root = root_, .certFile = c.certificate.certFile, .keyFile = c.certificate.keyFile});
    Harness h;
    EXPECT_EQ(sendOutcome(h, server.port()), c.error);
  }
}

TEST_F(Tls, AFailedHandshakeIsASecureChannelError) {
  testing::Nginx plain(
      {.root = root_, .certFile = "", .keyFile = ""});  // no TLS on the port at all
  Harness h;
  EXPECT_EQ(sendOutcome(h, plain.port()), net::kErrorSecureChannel);
}

TEST_F(Tls, AnUntrustedCaIsRefused) {
  testing::Nginx server(options());
  const ScopedEnv trust("SSL_CERT_FILE", nullptr);  // the system store only
  Harness h;
  EXPECT_EQ(sendOutcome(h, server.port()), net::kErrorInvalidCa);
}

TEST_F(Tls, WithChecksOffEveryRefusedCertificateIsAcceptedAndTheBytesArriveIntact) {
  const std::string local = "IP:127.0.0.1,DNS:localhost";
  struct Case {
    const char* name;
    testing::TestCa::Issued certificate;
  };
  const Case kCases[] = {
      {"an untrusted CA", {ca_->certFile(), ca_->keyFile()}},
      {"another name", ca_->issue("other-off", "DNS:other.example")},
      {"expired", ca_->issueDated("expired-off", local, "20000101000000Z", "20000102000000Z")},
  };
  const ScopedEnv trust("SSL_CERT_FILE", nullptr);  // the system store only: the CA is unknown
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::Nginx server(
        {.root = root_, .certFile = c.certificate.certFile, .keyFile = c.certificate.keyFile});
    {
      Harness checked;
      EXPECT_NE(sendOutcome(checked, server.port()), 0u);
    }
    Harness h(net::SessionSettings{
        .userAgent = kDefaultAgent, .connectTimeoutMs = 30000, .tlsVerifyOff = true});
    expectWholeFile(h, server.port());
  }
}

}  // namespace
}  // namespace zebnet::net_test
