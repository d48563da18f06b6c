// TLS seen by a whole job: a redirect from http to https is followed, a
// server whose certificate names another host, is outside its dates or comes
// from an untrusted CA, or that cannot speak TLS at all, is refused with the
// client's code for that failure, and nothing is left behind; a host that
// turns the certificate checks off gets the file from the same servers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "fault_support.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "httpd/tls_front.h"
#include "support/nginx.h"
#include "support/test_ca.h"

namespace zebnet::faults {
namespace {

// nginx serves these bytes from disk and the test server generates them from the same seed and
// size, so one sameAsServed call judges both.
constexpr uint64_t kSize = 512 << 10;
constexpr uint32_t kSeed = 61;
constexpr uint32_t kSecureChannelError = 12157;
constexpr uint32_t kInvalidCa = 12045;
constexpr uint32_t kCertNameInvalid = 12038;
constexpr uint32_t kCertDateInvalid = 12037;

// Trust settings are read when a job opens its session, so they are set
// around the job.
class TrustStore {
 public:
  // A null caFile means that no CA is trusted: the variable then names a file that does not exist.
  // SSL_CERT_DIR points nowhere in both cases, so the machine's own CA folder cannot make a server
  // trusted. The environment belongs to the whole process, so the object has to live across the
  // runJob it is meant for.
  explicit TrustStore(const std::string* caFile) {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const char* old = ::getenv(name);
      // The value is copied because setenv below may invalidate the pointer getenv returned;
      // nullopt keeps "was not set" apart from "was set to an empty string".
      saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    }
    ::setenv("SSL_CERT_FILE", caFile != nullptr ? caFile->c_str() : "/nonexistent/ca.pem", 1);
    ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
  }
  ~TrustStore() {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset is removed again, since setting it to an empty string would be a
      // different state.
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class TlsJob : public ::testing::Test {
 protected:
  // The skip returns before ca_ is made, and gtest then does not run the test body, so the tests
  // can use ca_ without a null check.
  void SetUp() override {
    if (!testing::Nginx::available() || !testing::TestCa::available()) {
      GTEST_SKIP() << "nginx or openssl is not installed: TLS job tests skipped";
    }
    ca_ = std::make_unique<testing::TestCa>();
    root_ = ca_->folder() + "/www";
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    // The temporary stream is closed at the end of this statement, so the file is fully written
    // before a test starts nginx on it.
    std::ofstream(root_ + "/f.bin", std::ios::binary) << httpd::contentOf(kSeed, 0, kSize);
  }

  // Every job of a test writes to the same path, so a loop over cases has to remove a finished
  // file before the next case.
  JobSpec spec(const std::string& urls) const {
    JobSpec s;
    s.path = dir_.file("f.bin");
    s.urls = urls;
    s.connections = 3;
    s.retryLimit = 1;
    s.tag = "tls";
    return s;
  }

  ScratchDir dir_{"tls-job"};
  std::unique_ptr<testing::TestCa> ca_;
  std::string root_;
};

TEST_F(TlsJob, ARedirectFromHttpToHttpsIsFollowed) {
  testing::Nginx tls({.root = root_, .certFile = ca_->certFile(), .keyFile = ca_->keyFile()});
  httpd::TestServer plain;
  // The plain server is given no file, only the redirect, so the right bytes can come only from
  // the TLS server.
  plain.setFaults("/f.bin", httpd::Faults{.status = 302, .redirectTo = tls.url("/f.bin")});
  const TrustStore trust(&ca_->caFile());
  const JobSpec s = spec(plain.url("/f.bin"));
  const JobResult r = runJob(s);
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
}

TEST_F(TlsJob, EachCertificateFailureEndsTheJobWithItsOwnCode) {
  const std::string local = "IP:127.0.0.1,DNS:localhost";
  // The certificates made here carry one flaw each: this one has the wrong name, the next two have
  // the right names but dates long past or far ahead. With the test CA trusted, that flaw alone
  // decides the error code.
  const auto misnamed = ca_->issue("other", "DNS:other.example");
  const auto expired = ca_->issueDated("expired", local, "20000101000000Z", "20000102000000Z");
  const auto future = ca_->issueDated("future", local, "20990101000000Z", "20990102000000Z");
  struct Case {
    const char* name;
    std::string certFile, keyFile;
    bool trusted;
    uint32_t error;
  };
  const Case kCases[] = {
      {"a certificate from an untrusted CA", ca_->certFile(), ca_->keyFile(), false, kInvalidCa},
      {"a certificate for another host", misnamed.certFile, misnamed.keyFile, true,
       kCertNameInvalid},
      {"an expired certificate", expired.certFile, expired.keyFile, true, kCertDateInvalid},
      {"a certificate not yet valid", future.certFile, future.keyFile, true, kCertDateInvalid},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::Nginx tls({.root = root_, .certFile = c.certFile, .keyFile = c.keyFile});
    // Set anew for each case and restored at the end of the iteration, so an untrusted case does
    // not affect the one after it.
    const TrustStore trust(c.trusted ? &ca_->caFile() : nullptr);
    const JobSpec s = spec(tls.url("/f.bin"));
    const JobResult r = runJob(s);
    EXPECT_EQ(r.error, static_cast<int32_t>(c.error)) << r.message;
    EXPECT_FALSE(exists(s.path));
  }
}

TEST_F(TlsJob, WithChecksOffARefusedServerGivesTheExactFile) {
  const auto misnamed = ca_->issue("other", "DNS:other.example");
  struct Case {
    const char* name;
    std::string certFile, keyFile;
    bool trusted;
    uint32_t refusedWith;  // the code without the option
  };
  const Case kCases[] = {
      {"a certificate from an untrusted CA", ca_->certFile(), ca_->keyFile(), false, kInvalidCa},
      {"a certificate for another host", misnamed.certFile, misnamed.keyFile, true,
       kCertNameInvalid},
  };
  // The job gets a pointer to this block, so it is declared outside the loop and outlives every
  // job that uses it.
  ZnOptions off{};
  off.size = sizeof off;
  off.tlsVerifyOff = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::Nginx tls({.root = root_, .certFile = c.certFile, .keyFile = c.keyFile});
    const TrustStore trust(c.trusted ? &ca_->caFile() : nullptr);
    JobSpec s = spec(tls.url("/f.bin"));
    // The same server is first tried with the checks on; the refusal shows that the later success
    // is due to the option alone.
    const JobResult refused = runJob(s);
    EXPECT_EQ(refused.error, static_cast<int32_t>(c.refusedWith)) << refused.message;
    EXPECT_FALSE(exists(s.path));
    s.options = &off;
    const JobResult r = runJob(s);
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
    ASSERT_EQ(::unlink(s.path.c_str()), 0);
  }
}

TEST_F(TlsJob, AServerWithoutTlsIsASecureChannelError) {
  // Empty certificate paths give a server that speaks plain HTTP, which the check on the URL's
  // prefix confirms.
  testing::Nginx plain({.root = root_, .certFile = "", .keyFile = ""});
  const TrustStore trust(&ca_->caFile());
  std::string url = plain.url("/f.bin");
  ASSERT_EQ(url.rfind("http://", 0), 0u) << url;
  url.insert(4, "s");
  const JobSpec s = spec(url);
  const JobResult r = runJob(s);
  EXPECT_EQ(r.error, static_cast<int32_t>(kSecureChannelError)) << r.message;
  EXPECT_FALSE(exists(s.path));
}

// The test server's answer passes through a TLS front that ends the connection with or without
// close_notify. With neither a length nor chunks, the end of the connection is the only end of the
// body, and without close_notify it cannot be told from a cut. So even all 524288 bytes count as a
// failure in the second case, while a length or a last chunk settles the matter by itself.
TEST_F(TlsJob, ABodyOnlyItsConnectionEndsIsWholeOnlyWithCloseNotify) {
  constexpr uint32_t kCut = 12030;
  struct Case {
    const char* name;
    httpd::Faults faults;
    bool closeNotify;
    int32_t error;
  };
  const Case kCases[] = {
      {"no length, cut halfway, no close_notify",
       {.omitContentLength = true, .dropAfterBytes = kSize / 2},
       false,
       static_cast<int32_t>(kCut)},
      {"no length, all of it, no close_notify",
       {.omitContentLength = true},
       false,
       static_cast<int32_t>(kCut)},
      {"no length, all of it, close_notify", {.omitContentLength = true}, true, 0},
      {"a length, no close_notify: judged by its length", {}, false, 0},
      {"chunked, no close_notify: judged by its last chunk", {.chunked = true}, false, 0},
  };
  const TrustStore trust(&ca_->caFile());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    httpd::TestServer plain;
    plain.addFile("/f.bin", kSize, kSeed);
    plain.setFaults("/f.bin", c.faults);
    // Declared after the server it forwards to, so it is destroyed first, while that server still
    // runs.
    httpd::TlsFront tls(
        plain.port(),
        {.certFile = ca_->certFile(), .keyFile = ca_->keyFile(), .closeNotify = c.closeNotify});
    const JobSpec s = spec(tls.url("/f.bin"));
    const JobResult r = runJob(s);
    EXPECT_EQ(r.error, c.error) << r.message;
    if (c.error == 0) {
      EXPECT_TRUE(sameAsServed(s.path, kSeed, kSize));
      // Removed so that the next case starts without a file and its own check for leftovers means
      // something.
      ASSERT_EQ(::unlink(s.path.c_str()), 0);
    } else {
      EXPECT_FALSE(exists(s.path));
    }
  }
}

}  // namespace
}  // namespace zebnet::faults
