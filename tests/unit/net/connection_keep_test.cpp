// Connections kept for the next session of the process: which kept core a
// session may take (the same settings, every connection made under the
// first request's share key), and against nginx over TLS that a later
// session's request comes on the earlier session's connection only when
// both asked to keep connections and their checks, trust store, proxy and
// credentials match.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/curl_core_pool.h"
#include "net/curl_session.h"
#include "net_harness.h"
#include "support/nginx.h"
#include "support/test_ca.h"

namespace zebnet::net_test {
namespace {

using net::curl::CorePool;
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

CoreSettings keeping() {
  CoreSettings s;
  s.agent = "t";
  s.receiveTimeoutMs = 60000;
  s.shareScope = ShareScope::kProcess;
  s.keepConnections = true;
  s.caFile = "/ca/a.pem";
  s.proxy = "https_proxy=-\n";
  s.maxHostConnections = 8;
  return s;
}

// A core that has had a request under `target`'s key.
std::shared_ptr<SessionCore> usedCore(const CoreSettings& settings, const net::Target& target) {
  SessionCore::Created created = SessionCore::create(settings, 1);
  EXPECT_TRUE(created.core);
  if (created.core) {
    EXPECT_TRUE(created.core->shareFor(target));
  }
  return created.core;
}

TEST(CorePool, AKeptCoreGoesOnlyToASessionWithTheSameSettingsAndKey) {
  const net::Target target = httpsTarget();
  struct Case {
    const char* name;
    void (*change)(CoreSettings&, net::Target&);
    bool taken;
  };
  const Case kCases[] = {
      {"the same", [](CoreSettings&, net::Target&) {}, true},
      {"another path on the host", [](CoreSettings&, net::Target& t) { t.path = "/b"; }, true},
      {"a lower connection limit", [](CoreSettings& s, net::Target&) { s.maxHostConnections = 2; },
       true},
      {"a higher connection limit", [](CoreSettings& s, net::Target&) { s.maxHostConnections = 9; },
       false},
      {"a higher limit, its own connections within the kept one's",
       [](CoreSettings& s, net::Target&) {
         s.maxHostConnections = 30;
         s.ownConnections = 5;
       },
       true},
      {"a higher limit, more own connections than the kept one's",
       [](CoreSettings& s, net::Target&) {
         s.maxHostConnections = 30;
         s.ownConnections = 9;
       },
       false},
      {"checks off", [](CoreSettings& s, net::Target&) { s.tlsVerifyOff = true; }, false},
      {"another CA file", [](CoreSettings& s, net::Target&) { s.caFile = "/ca/b.pem"; }, false},
      {"another CA folder", [](CoreSettings& s, net::Target&) { s.caDir = "/ca"; }, false},
      {"another proxy",
       [](CoreSettings& s, net::Target&) { s.proxy = "https_proxy=http://p:3128\n"; }, false},
      {"another agent", [](CoreSettings& s, net::Target&) { s.agent = "u"; }, false},
      {"another receive time-out", [](CoreSettings& s, net::Target&) { s.receiveTimeoutMs = 1000; },
       false},
      {"a user", [](CoreSettings&, net::Target& t) { t.user = "ann"; }, false},
      {"a password", [](CoreSettings&, net::Target& t) { t.password = "x"; }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CorePool pool;
    std::shared_ptr<SessionCore> kept = usedCore(keeping(), target);
    SessionCore* const raw = kept.get();
    pool.keep(std::move(kept));
    ASSERT_EQ(pool.size(), 1u);
    CoreSettings settings = keeping();
    net::Target other = target;
    c.change(settings, other);
    const std::shared_ptr<SessionCore> taken =
        pool.take(settings, net::curl::shareKeyOf(settings, other));
    EXPECT_EQ(taken.get(), c.taken ? raw : nullptr);
    EXPECT_EQ(pool.size(), c.taken ? 0u : 1u);
  }
}

TEST(CorePool, OnlyAnIdleRunningCoreOfOneKeyIsKeptAndTheOldestGoesFirst) {
  const net::Target target = httpsTarget();
  net::Target ann = target;
  ann.user = "ann";
  CorePool pool;
  // Requests under two keys: its connections cannot all go to one session.
  std::shared_ptr<SessionCore> mixed = usedCore(keeping(), target);
  EXPECT_TRUE(mixed->shareFor(ann));
  pool.keep(std::move(mixed));
  EXPECT_EQ(pool.size(), 0u);
  // Held by a request still.
  std::shared_ptr<SessionCore> held = usedCore(keeping(), target);
  const std::shared_ptr<SessionCore> request = held;
  pool.keep(std::move(held));
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_FALSE(request->running());
  // Stopped already.
  std::shared_ptr<SessionCore> stopped = usedCore(keeping(), target);
  stopped->stop();
  pool.keep(std::move(stopped));
  EXPECT_EQ(pool.size(), 0u);

  // A full pool ends the core kept longest.
  std::vector<SessionCore*> order;
  for (size_t i = 0; i < CorePool::kMaxKept + 1; ++i) {
    std::shared_ptr<SessionCore> core = usedCore(keeping(), target);
    order.push_back(core.get());
    pool.keep(std::move(core));
  }
  EXPECT_EQ(pool.size(), CorePool::kMaxKept);
  // The one kept last is handed out first; the first kept is gone.
  const net::curl::ShareKey key = net::curl::shareKeyOf(keeping(), target);
  EXPECT_EQ(pool.take(keeping(), key).get(), order.back());
  for (size_t i = 0; i + 1 < CorePool::kMaxKept; ++i) EXPECT_NE(pool.take(keeping(), key), nullptr);
  EXPECT_EQ(pool.take(keeping(), key), nullptr);
}

class ConnectionKeep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Nginx::available() || !testing::TestCa::available()) return;
    ca_ = std::make_unique<testing::TestCa>();
    root_ = ca_->folder() + "/www";
    std::filesystem::create_directory(root_);
    std::ofstream(root_ + "/small.bin", std::ios::binary) << std::string(64 << 10, 's');
  }
  static void TearDownTestSuite() { ca_.reset(); }

  void SetUp() override {
    if (!testing::Nginx::available() || !testing::TestCa::available()) {
      GTEST_SKIP() << "nginx or openssl is not installed";
    }
    setenv("SSL_CERT_FILE", ca_->caFile().c_str(), 1);
    unsetenv("no_proxy");
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    unsetenv("no_proxy");
  }

  [[nodiscard]] testing::NginxOptions options() const {
    return {
        .root = root_, .certFile = ca_->certFile(), .keyFile = ca_->keyFile(), .logRequests = true};
  }

  static net::SessionSettings settings(bool keepConnections, bool verifyOff = false) {
    return {.userAgent = "t",
            .connectTimeoutMs = 30000,
            .receiveTimeoutMs = 60000,
            .tlsVerifyOff = verifyOff,
            .shareTlsSessions = true,
            .keepSessions = true,
            .keepConnections = keepConnections};
  }

  // Fetches /small.bin whole, as `user` when not empty.
  static void fetchSmall(Harness& h, uint16_t port, const std::string& user = "") {
    Sink sink;
    net::Target target = Harness::local(port, "/small.bin", true);
    target.user = user;
    const auto request = h.open(target, sink);
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    const Body body = Harness::readAll(*request, sink);
    EXPECT_TRUE(body.ended);
    EXPECT_EQ(body.bytes.size(), 64u << 10);
    Harness::close(*request, sink);
  }

  // The connection numbers of the server's requests, once it has logged
  // `count` of them (nginx logs a request a moment after its last byte).
  static std::vector<std::string> connections(const testing::Nginx& server, size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
      lines = server.connectionLog();
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> numbers;
    for (const std::string& line : lines) numbers.push_back(line.substr(0, line.find(' ')));
    return numbers;
  }

  static std::unique_ptr<testing::TestCa> ca_;
  static std::string root_;
};

std::unique_ptr<testing::TestCa> ConnectionKeep::ca_;
std::string ConnectionKeep::root_;

TEST_F(ConnectionKeep, ALaterSessionTakesTheConnectionOnlyWhenBothKeepAndEverythingMatches) {
  struct Case {
    const char* name;
    net::SessionSettings first;
    net::SessionSettings second;
    const char* noProxy;     // for the second session; null: as the first
    const char* secondUser;  // the second request's user
    bool reused;
  };
  const Case kCases[] = {
      {"both keep", settings(true), settings(true), nullptr, "", true},
      {"the first does not keep", settings(false), settings(true), nullptr, "", false},
      {"the second does not keep", settings(true), settings(false), nullptr, "", false},
      {"checks off in the second", settings(true), settings(true, true), nullptr, "", false},
      {"another proxy setting", settings(true), settings(true), "example.invalid", "", false},
      {"other credentials", settings(true), settings(true), nullptr, "ann", false},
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
      fetchSmall(h, server.port(), c.secondUser);
    }
    unsetenv("no_proxy");
    const std::vector<std::string> numbers = connections(server, 2);
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[0] == numbers[1], c.reused);
  }
}

// A session that took a kept core, asked under other credentials for a
// second mirror of the same host, opens a connection of its own for it, and
// its core is not kept again.
TEST_F(ConnectionKeep, ARequestUnderOtherCredentialsInAKeptCoreOpensItsOwnConnection) {
  testing::Nginx server(options());
  {
    Harness h(settings(true));
    fetchSmall(h, server.port());
  }
  {
    Harness h(settings(true));
    fetchSmall(h, server.port());
    fetchSmall(h, server.port(), "ann");
    EXPECT_TRUE(static_cast<net::curl::CurlSession&>(*h.session).keptCore());
  }
  {
    Harness h(settings(true));
    fetchSmall(h, server.port());
  }
  const std::vector<std::string> numbers = connections(server, 4);
  ASSERT_EQ(numbers.size(), 4u);
  EXPECT_EQ(numbers[1], numbers[0]);
  EXPECT_NE(numbers[2], numbers[0]);
  EXPECT_NE(numbers[3], numbers[0]);
  EXPECT_NE(numbers[3], numbers[2]);
}

}  // namespace
}  // namespace zebnet::net_test
