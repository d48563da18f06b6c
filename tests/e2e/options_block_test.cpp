// Version-96 blocks end to end: all-zero or no options download exactly as
// a version-88 block does, narrow and wide; refused options fail the start
// with the invalid-parameter code, ask no server and leave no file; the
// receive time-out and the digest kind take effect.
#include <openssl/evp.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace zebnet::e2e {
namespace {

// The tests compare jobs that should behave alike, or start jobs that must be refused. The fixture
// serves one file, and download() runs a block against it and records the outcome, the requests
// and the first and last callback codes. A version-88 run gives the reference for the version-96
// runs, with timing figures cut from the messages before they are compared. Options are passed by
// pointer, so they have to stay alive until the job has ended.
constexpr uint64_t kSize = 300000;
constexpr uint32_t kSeed = 11;

// Holds just what two equal jobs must have in common, so the defaulted comparison can be applied
// to whole request lists.
struct Request {
  bool hasRange;
  uint64_t start;
  int64_t end;
  std::string agent;
  bool operator==(const Request&) const = default;
};

// A job's message without its timing figures (first response, seconds,
// rate, current speed), which differ from run to run.
std::string withoutTimings(const std::string& message) {
  // The M figure is kept and the four after it are dropped: " -- M5 B12 T1 S300 P0" becomes " --
  // M5". A real difference in M therefore still fails the comparison.
  static const std::regex kTimings(" -- M(\\d+) B\\d+ T\\d+ S\\d+ P\\d+");
  return std::regex_replace(message, kTimings, " -- M$1");
}

// The SHA-2 digest of the served content, computed with libcrypto itself.
bool servedDigest(uint32_t kind, uint32_t seed, uint64_t size, uint8_t out[64]) {
  const std::string content = httpd::contentOf(seed, 0, static_cast<size_t>(size));
  // Every kind other than SHA-256 is computed as SHA-512. The 64-byte buffer fits the longer
  // digest; SHA-256 fills the first 32 bytes.
  const EVP_MD* md = kind == ZN_DIGEST_SHA256 ? EVP_sha256() : EVP_sha512();
  unsigned int length = 0;
  return EVP_Digest(content.data(), content.size(), out, &length, md, nullptr) == 1;
}

class OptionsBlockE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    server_.addFile("/f.bin", kSize, kSeed);
  }

  std::vector<Request> requests() const {
    std::vector<Request> out;
    for (const auto& r : server_.log()) {
      // The start is set to 0 for a request without Range, so a field that has no meaning there
      // cannot make two lists differ.
      out.push_back(
          {r.hasRange, r.hasRange ? r.rangeStart : 0, r.rangeEnd, r.header("User-Agent")});
    }
    return out;
  }

  // One download of the file on one connection, its outcome and requests.
  struct Seen {
    Outcome outcome;
    std::vector<Request> requests;
    std::vector<uint32_t> firstAndLastCodes;
  };
  Seen download(DownParamEx b) {
    server_.clearLog();
    // The file of an earlier run has to go, or the content check below could pass on it.
    std::filesystem::remove(target());
    // The watcher keeps the codes of all runs. If earlier runs left 10 codes, this run's first is
    // codes[10].
    const size_t before = watcher_.codes().size();
    Seen s;
    s.outcome = run(b);
    EXPECT_TRUE(sameAsServed(target(), kSeed, kSize));
    s.requests = requests();
    const auto codes = watcher_.codes();
    // Stays empty when the run raised no code, which then fails the comparison instead of reading
    // past the end.
    if (codes.size() > before) s.firstAndLastCodes = {codes[before], codes.back()};
    return s;
  }

  // Only the pointer is stored in the block, so the caller's options must outlive the run.
  DownParamEx versioned(uint16_t size, const ZnOptions* options) {
    DownParamEx b = block(server_.url("/f.bin"), 1);
    b.size = size;
    b.options = options;
    return b;
  }
};

TEST_F(OptionsBlockE2e, ZeroOrNoOptionsDownloadAsVersion88Does) {
  const Seen reference = download(versioned(DOWNPARAMEX_SIZE_88, nullptr));
  ASSERT_EQ(reference.outcome.error, 0) << reference.outcome.message;
  ASSERT_EQ(reference.requests.size(), 1u);
  EXPECT_EQ(reference.firstAndLastCodes, (std::vector<uint32_t>{1, 4}));
  // Proves that the pattern matches the real message; if it matched nothing, the timings would
  // stay in and the comparisons below would depend on chance.
  ASSERT_NE(withoutTimings(reference.outcome.message), reference.outcome.message);

  ZnOptions zero{};
  zero.size = sizeof zero;
  ZnOptions shortZero{};
  // A declared size far below the full structure is still accepted, while the refusal test shows
  // that 3 is not.
  shortZero.size = 4;
  const ZnOptions* const kOptions[] = {nullptr, &zero, &shortZero};
  for (const ZnOptions* options : kOptions) {
    SCOPED_TRACE(options == nullptr ? 0 : options->size);
    const Seen got = download(versioned(DOWNPARAMEX_SIZE_96, options));
    EXPECT_EQ(got.outcome.error, reference.outcome.error);
    EXPECT_EQ(withoutTimings(got.outcome.message), withoutTimings(reference.outcome.message));
    EXPECT_EQ(got.requests, reference.requests);
    EXPECT_EQ(got.firstAndLastCodes, reference.firstAndLastCodes);
  }
}

TEST_F(OptionsBlockE2e, WideVersion96WithZeroOptionsDownloads) {
  ZnOptions zero{};
  zero.size = sizeof zero;
  const std::string url = server_.url("/f.bin");
  const std::u16string wideUrl(url.begin(), url.end());
  const std::string path = target();
  const std::u16string widePath(path.begin(), path.end());
  DownParamExW w{};
  w.size = DOWNPARAMEX_SIZE_96;
  w.filePath = widePath.c_str();
  w.urls = wideUrl.c_str();
  w.connections = 1;
  w.userData = reinterpret_cast<uintptr_t>(&watcher_);
  w.options = &zero;
  ASSERT_EQ(HttpDownloadExW(handle_, &w, &Watcher::callback), 1);
  HttpWait(handle_);
  const Outcome o = outcome();
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), kSeed, kSize));
}

TEST_F(OptionsBlockE2e, RefusedOptionsAskNoServerAndLeaveNoFile) {
  // The invalid-parameter message as a refused block size gives it.
  DownParamEx badSize = versioned(100, nullptr);
  // The start returns 1 even for a refused block; the refusal shows up in the outcome, which can
  // be read without a wait.
  ASSERT_EQ(HttpDownloadExA(handle_, &badSize, &Watcher::callback), 1);
  const Outcome invalid = outcome();
  ASSERT_EQ(invalid.error, -17);

  struct Case {
    const char* name;
    ZnOptions options;
    uint32_t verifyMd5;
  };
  // The options are stored by value and the blocks point into this vector, so it must not grow
  // once the loop has begun.
  std::vector<Case> cases;
  ZnOptions o{};
  o.size = 3;
  cases.push_back({"size 3", o, 0});
  o = ZnOptions{};
  o.size = sizeof o;
  o.digestKind = 4;
  cases.push_back({"unknown digest kind", o, 0});
  // This kind is valid by itself. What gets refused is its combination with verifyMd5, set to 1 in
  // this case.
  o.digestKind = ZN_DIGEST_SHA256;
  cases.push_back({"digest kind and verifyMd5", o, 1});
  // Cleared so that the time-out is the only thing wrong in the last case.
  o.digestKind = 0;
  // A day is 24 * 60 * 60 * 1000 = 86400000 ms, so this is the first value above it.
  o.connectTimeoutMs = 86400001;
  cases.push_back({"connect time-out above a day", o, 0});
  for (const bool wide : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (wide ? " wide" : " narrow"));
      DownParamEx b = versioned(DOWNPARAMEX_SIZE_96, &c.options);
      b.verifyMd5 = c.verifyMd5;
      if (wide) {
        const std::string path = target(), url = server_.url("/f.bin");
        const std::u16string widePath(path.begin(), path.end()), wideUrl(url.begin(), url.end());
        DownParamExW w{};
        w.size = DOWNPARAMEX_SIZE_96;
        w.filePath = widePath.c_str();
        w.urls = wideUrl.c_str();
        w.verifyMd5 = c.verifyMd5;
        w.userData = b.userData;
        w.options = &c.options;
        EXPECT_EQ(HttpDownloadExW(handle_, &w, &Watcher::callback), 1);
      } else {
        EXPECT_EQ(HttpDownloadExA(handle_, &b, &Watcher::callback), 1);
      }
      const Outcome got = outcome();
      EXPECT_EQ(got.error, -17);
      EXPECT_EQ(got.message, invalid.message);
      // Looks at the whole folder, so a file under some other name would be noticed too.
      EXPECT_TRUE(std::filesystem::is_empty(dir_));
    }
  }
  // Checked once for all nine refused starts: the bad block size, and four cases each narrow and
  // wide.
  EXPECT_TRUE(server_.log().empty());
}

TEST_F(OptionsBlockE2e, AShortReceiveTimeOutEndsAStalledJobSoon) {
  // The server accepts and says nothing for 20 s; the fixed 60 s receive
  // time-out would wait that long, 500 ms does not.
  server_.setFaults("/f.bin", httpd::Faults{.stallMs = 20000, .stallAfterBytes = -1});
  ZnOptions options{};
  options.size = sizeof options;
  options.receiveTimeoutMs = 500;
  DownParamEx b = versioned(DOWNPARAMEX_SIZE_96, &options);
  // Keeps the number of attempts small, so that repeated time-outs do not add up to the limit
  // checked below.
  b.retryLimit = 1;
  const auto started = std::chrono::steady_clock::now();
  const Outcome o = run(b);
  EXPECT_EQ(o.error, 12002) << o.message;
  // Ten seconds leave ample room above 500 ms on a slow machine, yet stay below the 20 s stall, so
  // a job that waited for the server would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(OptionsBlockE2e, TheNamedDigestIsChecked) {
  struct Case {
    uint32_t kind;
    bool wrong;
  };
  constexpr Case kCases[] = {{ZN_DIGEST_SHA256, false},
                             {ZN_DIGEST_SHA512, false},
                             {ZN_DIGEST_SHA256, true},
                             {ZN_DIGEST_SHA512, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.wrong ? ", wrong" : ", right"));
    // The first two cases leave a good file behind; the wrong ones must find none, so that its
    // absence afterwards says something about their own run.
    std::filesystem::remove(target());
    ZnOptions options{};
    options.size = sizeof options;
    options.digestKind = c.kind;
    ASSERT_TRUE(servedDigest(c.kind, kSeed, kSize, options.digest));
    // Byte 5 lies within both the 32-byte and the 64-byte digest, so one flipped bit there spoils
    // either kind.
    if (c.wrong) options.digest[5] ^= 0x40;
    const Outcome o = run(versioned(DOWNPARAMEX_SIZE_96, &options));
    if (c.wrong) {
      // The mismatch code named after MD5 is also the one reported for the SHA-2 kinds.
      EXPECT_EQ(o.error, ZN_ERR_MD5_MISMATCH) << o.message;
      EXPECT_FALSE(std::filesystem::exists(target()));
    } else {
      EXPECT_EQ(o.error, 0) << o.message;
      EXPECT_TRUE(sameAsServed(target(), kSeed, kSize));
    }
  }
}

}  // namespace
}  // namespace zebnet::e2e
