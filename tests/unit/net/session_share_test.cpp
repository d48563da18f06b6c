// TLS sessions and DNS answers shared between connections: which requests
// may share (the key), and against nginx over TLS that a second connection of
// a session, or a later session of the process, resumes the first one's TLS
// session only when it asked to and its checks, trust store and proxy match.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/curl_session.h"
#include "net/curl_share.h"
#include "net_harness.h"
#include "support/nginx.h"
#include "support/test_ca.h"

namespace zebnet::net_test {
namespace {

using net::curl::CoreSettings;
using net::curl::SessionCore;
using net::curl::ShareScope;

net::Target httpsTarget() {
  net::Target t;
  t.scheme = net::Scheme::kHttps;
  t.host = "127.0.0.1";
  t.port = 443;
  t.path = "/a";
  return t;
}

std::shared_ptr<SessionCore> core(const CoreSettings& settings) {
  SessionCore::Created created = SessionCore::create(settings, 1);
  EXPECT_TRUE(created.core);
  return created.core;
}

TEST(ShareKey, RequestsShareOnlyWhenChecksTrustStoreProxyAndCredentialsAllMatch) {
  CoreSettings base;
  base.shareScope = ShareScope::kProcess;
  base.caFile = "/ca/a.pem";
  base.caDir = "/ca/dir";
  base.proxy = "https_proxy=-\n";
  const net::Target target = httpsTarget();
  struct Case {
    const char* name;
    void (*change)(CoreSettings&, net::Target&);
    bool shared;
  };
  const Case kCases[] = {
      {"the same", [](CoreSettings&, net::Target&) {}, true},
      {"another path on the host", [](CoreSettings&, net::Target& t) { t.path = "/b"; }, true},
      {"checks off", [](CoreSettings& s, net::Target&) { s.tlsVerifyOff = true; }, false},
      {"another CA file", [](CoreSettings& s, net::Target&) { s.caFile = "/ca/b.pem"; }, false},
      {"another CA folder", [](CoreSettings& s, net::Target&) { s.caDir = ""; }, false},
      {"another proxy",
       [](CoreSettings& s, net::Target&) { s.proxy = "https_proxy=http://p:3128\n"; }, false},
      {"a user", [](CoreSettings&, net::Target& t) { t.user = "ann"; }, false},
      {"a password", [](CoreSettings&, net::Target& t) { t.password = "x"; }, false},
  };
  const auto first = core(base);
  const auto firstShare = first->shareFor(target);
  ASSERT_TRUE(firstShare);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CoreSettings settings = base;
    net::Target other = target;
    c.change(settings, other);
    // A later session of the process.
    const auto later = core(settings);
    EXPECT_EQ(later->shareFor(other) == firstShare, c.shared);
  }
  // Within one session, other credentials take another share too.
  net::Target ann = target;
  ann.user = "ann";
  EXPECT_NE(first->shareFor(ann), firstShare);
  EXPECT_EQ(first->shareFor(target), firstShare);
}

TEST(ShareKey, ASessionThatDoesNotKeepSharesOnlyWithinItselfAndOneThatAsksNothingShares) {
  CoreSettings own;
  own.shareScope = ShareScope::kSession;
  const net::Target target = httpsTarget();
  const auto a = core(own);
  const auto b = core(own);
  const auto aShare = a->shareFor(target);
  ASSERT_TRUE(aShare);
  EXPECT_EQ(a->shareFor(target), aShare);
  EXPECT_NE(b->shareFor(target), aShare);
  CoreSettings kept = own;
  kept.shareScope = ShareScope::kProcess;
  EXPECT_NE(core(kept)->shareFor(target), aShare);
  EXPECT_EQ(core(CoreSettings{})->shareFor(target), nullptr);
}

class SessionReuse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Nginx::available() || !testing::TestCa::available()) return;
    ca_ = std::make_unique<testing::TestCa>();
    root_ = ca_->folder() + "/www";
    std::filesystem::create_directory(root_);
    std::ofstream(root_ + "/small.bin", std::ios::binary) << std::string(64 << 10, 's');
    std::ofstream(root_ + "/big.bin", std::ios::binary) << std::string(4 << 20, 'b');
  }
  static void TearDownTestSuite() { ca_.reset(); }

  void SetUp() override {
    if (!testing::Nginx::available() || !testing::TestCa::available()) {
      GTEST_SKIP() << "nginx or openssl is not installed";
    }
    setenv("SSL_CERT_FILE", ca_->caFile().c_str(), 1);
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  [[nodiscard]] testing::NginxOptions options() const {
    return {
        .root = root_, .certFile = ca_->certFile(), .keyFile = ca_->keyFile(), .logRequests = true};
  }

  static net::SessionSettings settings(bool share, bool keep, bool verifyOff = false) {
    return {.userAgent = "t",
            .connectTimeoutMs = 30000,
            .receiveTimeoutMs = 60000,
            .tlsVerifyOff = verifyOff,
            .shareTlsSessions = share,
            .keepSessions = keep};
  }

  // Fetches /small.bin whole on a new connection of h.
  static void fetchSmall(Harness& h, uint16_t port) {
    Sink sink;
    const auto request = h.open(Harness::local(port, "/small.bin", true), sink);
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    const Body body = Harness::readAll(*request, sink);
    EXPECT_TRUE(body.ended);
    EXPECT_EQ(body.bytes.size(), 64u << 10);
    Harness::close(*request, sink);
  }

  // The server's lines for path, once it has written `count` of them (nginx
  // logs a request a moment after its last byte went out).
  static std::vector<std::string> logFor(const testing::Nginx& server, const std::string& path,
                                         size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
      lines.clear();
      for (const std::string& line : server.requestLog()) {
        if (line.size() > 2 && line.substr(2) == path) lines.push_back(line);
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  static std::unique_ptr<testing::TestCa> ca_;
  static std::string root_;
};

std::unique_ptr<testing::TestCa> SessionReuse::ca_;
std::string SessionReuse::root_;

TEST_F(SessionReuse, ASecondConnectionOfTheSessionResumesOnlyWhenAsked) {
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share);
    testing::Nginx server(options());
    {
      Harness h(settings(share, false));
      // The first request's handshake is done once its head is in; it holds
      // its connection (the body is not read), so the second needs another.
      Sink first;
      const auto busy = h.open(Harness::local(server.port(), "/big.bin", true), first);
      ASSERT_EQ(Harness::send(*busy, first), 0u);
      fetchSmall(h, server.port());
      Harness::close(*busy, first);
    }
    const std::vector<std::string> log = logFor(server, "/small.bin", 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], share ? "r /small.bin" : ". /small.bin");
  }
}

TEST_F(SessionReuse, ALaterSessionResumesWhenBothKeepAndTheirChecksMatch) {
  struct Case {
    const char* name;
    net::SessionSettings first;
    net::SessionSettings second;
    const char* noProxy;  // for the second session; null: as the first
    bool resumed;
  };
  const Case kCases[] = {
      {"both keep", settings(true, true), settings(true, true), nullptr, true},
      {"nothing asked", settings(false, false), settings(false, false), nullptr, false},
      {"sharing within a session only", settings(true, false), settings(true, false), nullptr,
       false},
      {"the second does not keep", settings(true, true), settings(true, false), nullptr, false},
      {"checks off in the second", settings(true, true), settings(true, true, true), nullptr,
       false},
      {"another proxy setting", settings(true, true), settings(true, true), "example.invalid",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    unsetenv("no_proxy");
    testing::Nginx server(options());
    {
      Harness h(c.first);
      fetchSmall(h, server.port());
    }
    if (c.noProxy != nullptr) setenv("no_proxy", c.noProxy, 1);
    {
      Harness h(c.second);
      fetchSmall(h, server.port());
    }
    unsetenv("no_proxy");
    const std::vector<std::string> log = logFor(server, "/small.bin", 2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], ". /small.bin");
    EXPECT_EQ(log[1], c.resumed ? "r /small.bin" : ". /small.bin");
  }
}

}  // namespace
}  // namespace zebnet::net_test
