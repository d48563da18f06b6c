// https against a real server (Debian's nginx) with a test CA: certificates
// are verified, a private CA is trusted through SSL_CERT_FILE, and a large
// file arrives intact over one and over several parallel connections.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_harness.h"
#include "httpd/content.h"
#include "platform/last_error.h"
#include "support/nginx.h"
#include "support/test_ca.h"

namespace zebnet::client_test {
namespace {

constexpr uint64_t kSize = 16ull << 20;
// The content follows from the seed and the offset alone, so any part of the file can be generated
// again for comparison without reading it from disk.
constexpr uint32_t kSeed = 77;

// Compares a received part with the file, without holding a second copy.
bool sameAsFile(const std::string& bytes, uint64_t offset) {
  constexpr size_t kChunk = 1 << 20;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    // The last piece may be shorter than a chunk. Empty input skips the loop and counts as equal,
    // and a correct prefix does too, so callers check the size first.
    const size_t n = std::min(kChunk, bytes.size() - at);
    // Two positions are in play: at counts within the received bytes, while offset + at is the
    // place in the file. For a range that starts at 3355443, the second chunk is compared with the
    // file from 3355443 + 1048576 = 4404019.
    if (bytes.compare(at, n, httpd::contentOf(kSeed, offset + at, n)) != 0) return false;
  }
  return true;
}

// Sets an environment variable for the test's lifetime (sessions read the
// trust store settings when they are opened).
class ScopedEnv {
 public:
  // A null value removes the variable for the lifetime of the object. The old value is copied
  // because the pointer from getenv may stop being valid once the environment changes.
  ScopedEnv(const char* name, const std::string* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = std::make_unique<std::string>(old);
    if (value != nullptr) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A null old_ means the variable did not exist before, which is different from existing with
    // an empty value, so it is removed again and not set to "".
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::unique_ptr<std::string> old_;
};

// The CA and the big file are made once and shared by the tests, while each test starts its own
// nginx on them. Without nginx ca_ stays null, and the skip in SetUp keeps the test bodies, which
// dereference it, from running.
class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Nginx::available()) return;
    ca_ = std::make_unique<testing::TestCa>();
    root_ = ca_->folder() + "/www";
    std::filesystem::create_directory(root_);
    std::ofstream out(root_ + "/big.bin", std::ios::binary);
    constexpr size_t kChunk = 1 << 20;
    // kSize is a whole number of chunks, 16 of 1 MiB, so no short last chunk needs handling. The
    // stream is flushed and closed when the function returns, before the first test asks for the
    // file.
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

  // Static because the suite set-up is static and googletest builds a new fixture object for each
  // test.
  static std::unique_ptr<testing::TestCa> ca_;
  static std::string root_;
};

std::unique_ptr<testing::TestCa> Tls::ca_;
std::string Tls::root_;

TEST_F(Tls, ALargeFileOverOneConnection) {
  testing::Nginx server({.root = root_, .certFile = ca_->certFile(), .keyFile = ca_->keyFile()});
  // Must stand before the harness, whose constructor opens the session. Destruction runs in
  // reverse, so the session is gone before the variable is restored.
  const ScopedEnv trust("SSL_CERT_FILE", &ca_->caFile());
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port(), true), "/big.bin", probe);
  const auto sent = h.send(request, probe);
  ASSERT_TRUE(sent.has_value());
  ASSERT_EQ(sent->dwResult, 1u) << sent->dwError;
  const Body body = h.readAll(request, probe);
  EXPECT_TRUE(body.ended);
  // Stops the test on a short body, since sameAsFile would accept a correct prefix.
  ASSERT_EQ(body.bytes.size(), kSize);
  EXPECT_TRUE(sameAsFile(body.bytes, 0));
  h.close(request, probe);
}

TEST_F(Tls, ALargeFileOverFiveParallelRanges) {
  // As the engine fetches: open-ended ranges from each part's start, each
  // read up to where the next part begins and then closed.
  constexpr int kParts = 5;
  testing::Nginx server({.root = root_, .certFile = ca_->certFile(), .keyFile = ca_->keyFile()});
  const ScopedEnv trust("SSL_CERT_FILE", &ca_->caFile());
  // The per-server limit is process-wide, so a separate client can set it. That has to happen
  // before the harness opens its session, which takes the value at that moment.
  platform::curl::CurlClient limits;
  uint32_t saved = 0;
  ASSERT_TRUE(limits.QueryMaxConnsPerServer(&saved));
  ASSERT_TRUE(limits.SetMaxConnsPerServer(kParts));
  Harness h;
  const auto connect = h.connect(server.port(), true);
  std::vector<std::unique_ptr<Probe>> probes;
  std::vector<platform::HINTERNET> requests;
  // The division rounds down: 16777216 / 5 is 3355443 with 1 left over. The last part therefore
  // ends at kSize and not at start + part, which makes it 3355444 bytes long.
  const uint64_t part = kSize / kParts;
  for (int i = 0; i < kParts; ++i) {
    probes.push_back(std::make_unique<Probe>());
    requests.push_back(h.open(connect, "/big.bin", *probes.back()));
    if (i > 0) {
      const std::string range = "Range: bytes=" + std::to_string(i * part) + "-\r\n";
      ASSERT_TRUE(h.client.HttpAddRequestHeadersA(requests.back(), range.c_str(), -1,
                                                  platform::kAddReqFlagAdd));
    }
    // False is the expected answer for a send that goes on in the background. All five are started
    // before the first wait, so the connections really run side by side.
    EXPECT_FALSE(h.client.HttpSendRequestA(requests.back(), nullptr, 0, nullptr, 0));
  }
  for (int i = 0; i < kParts; ++i) {
    SCOPED_TRACE(i);
    const auto sent = probes[i]->waitCompletion();
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->dwResult, 1u) << sent->dwError;
    const uint64_t start = i * part;
    const uint64_t end = i + 1 == kParts ? kSize : start + part;
    const Body body = h.readAll(requests[i], *probes[i], end - start);
    // The ranges are open-ended, so the server has more to give and the last read may pass the
    // limit. The surplus belongs to the next part and is cut off before comparing.
    ASSERT_GE(body.bytes.size(), end - start);
    EXPECT_TRUE(sameAsFile(body.bytes.substr(0, end - start), start));
    h.close(requests[i], *probes[i]);
  }
  // Decryption is spread: the five connections ran on four I/O threads.
  std::set<std::thread::id> threads;
  for (const auto& probe : probes) {
    std::lock_guard<std::mutex> guard(probe->mutex);
    threads.insert(probe->callbackThreads.begin(), probe->callbackThreads.end());
  }
  // Five connections on four threads mean that at least one thread served two of them.
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_TRUE(limits.SetMaxConnsPerServer(saved));
}

TEST_F(Tls, ACertificateForAnotherNameIsRefused) {
  // This certificate comes from the same CA, which the session trusts, so only the name can be the
  // reason for the refusal.
  const auto other = ca_->issue("other", "DNS:other.example");
  testing::Nginx server({.root = root_, .certFile = other.certFile, .keyFile = other.keyFile});
  const ScopedEnv trust("SSL_CERT_FILE", &ca_->caFile());
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port(), true), "/big.bin", probe);
  const auto sent = h.send(request, probe);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->dwResult, 0u);
  EXPECT_EQ(sent->dwError, platform::kErrorSecureChannel);
  h.close(request, probe);
}

TEST_F(Tls, AnUntrustedCaIsRefused) {
  testing::Nginx server({.root = root_, .certFile = ca_->certFile(), .keyFile = ca_->keyFile()});
  // The server uses the same certificate as in the tests that succeed; only the trust setting
  // differs, and the error is a different one from that for a wrong name.
  const ScopedEnv trust("SSL_CERT_FILE", nullptr);  // the system store only
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port(), true), "/big.bin", probe);
  const auto sent = h.send(request, probe);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->dwResult, 0u);
  EXPECT_EQ(sent->dwError, platform::kErrorInvalidCa);
  h.close(request, probe);
}

TEST_F(Tls, PlainHttpToATlsPortFails) {
  testing::Nginx server({.root = root_, .certFile = ca_->certFile(), .keyFile = ca_->keyFile()});
  Harness h;
  Probe probe;
  // The connection is opened without TLS, so no trust setting is needed. A failed send is accepted
  // too; the status is looked at only when a response came.
  const auto request = h.open(h.connect(server.port(), false), "/big.bin", probe);
  const auto sent = h.send(request, probe);
  ASSERT_TRUE(sent.has_value());
  // nginx answers plain text on its TLS port with a 400 page.
  if (sent->dwResult == 1) {
    uint32_t status = 0;
    uint32_t length = sizeof status;
    // The number flag asks for the status as a 32-bit integer instead of text, which is why the
    // buffer is a uint32_t and the length its size.
    ASSERT_TRUE(h.client.HttpQueryInfoA(request,
                                        platform::kQueryStatusCode | platform::kQueryFlagNumber,
                                        &status, &length, nullptr));
    EXPECT_EQ(status, 400u);
  }
  h.close(request, probe);
}

}  // namespace
}  // namespace zebnet::client_test
