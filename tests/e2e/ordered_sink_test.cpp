// Ordered delivery to a host's sink: every byte once, in file order, over
// several connections and mirrors, whatever the servers do wrong; the sink's
// stop; the start's refusals; and the job's facts.
#include <chrono>
#include <cstring>
#include <thread>

#include "e2e_fixture.h"
#include "httpd/content.h"

namespace zebnet::e2e {
namespace {

constexpr uint32_t kSeed = 27;

// What a sink saw.  Called on the worker thread only; read after HttpWait.
struct Collector {
  std::string bytes;
  uint64_t calls = 0;
  uint64_t stopAfter = UINT64_MAX;  // answer nonzero once this much has come
  uint64_t callsAfterStop = 0;
  bool stopped = false;
  int sleepUsPerCall = 0;
  // Checks made from inside the sink: the host's queries answer there.
  DownloadHandle handle = nullptr;
  bool factsAgree = true;

  static int32_t ZN_CALLBACK sink(void* user, const uint8_t* data, size_t n) {
    auto* self = static_cast<Collector*>(user);
    if (self->stopped) ++self->callsAfterStop;
    if (self->handle != nullptr) {
      ZnJobFacts facts{};
      facts.size = sizeof facts;
      (void)HttpGetReceivedLength(self->handle);
      if (HttpGetJobFacts(self->handle, &facts) != 1 ||
          facts.deliveredLength != self->bytes.size()) {
        self->factsAgree = false;
      }
    }
    self->bytes.append(reinterpret_cast<const char*>(data), n);
    ++self->calls;
    if (self->sleepUsPerCall != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(self->sleepUsPerCall));
    }
    if (self->bytes.size() >= self->stopAfter) {
      self->stopped = true;
      return 1;
    }
    return 0;
  }
};

class OrderedSink : public E2eTest {
 protected:
  // A version-96 block with the sink in its options; no file unless `path`.
  DownParamEx sinkBlock(const std::string& urls, uint32_t connections, bool withFile = false) {
    DownParamEx b = block(urls, connections);
    b.size = DOWNPARAMEX_SIZE_96;
    if (!withFile) b.filePath = nullptr;
    options_.size = sizeof options_;
    options_.sink = &Collector::sink;
    options_.sinkUser = &got_;
    b.options = &options_;
    return b;
  }
  [[nodiscard]] uint64_t delivered() const {
    ZnJobFacts facts{};
    facts.size = sizeof facts;
    EXPECT_EQ(HttpGetJobFacts(handle_, &facts), 1u);
    return facts.deliveredLength;
  }
  [[nodiscard]] static ::testing::AssertionResult exact(const std::string& got, uint64_t size) {
    if (got.size() != size) {
      return ::testing::AssertionFailure() << "got " << got.size() << " bytes of " << size;
    }
    const std::string want = httpd::contentOf(kSeed, 0, static_cast<size_t>(size));
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "differs at " << i;
  }

  ZnOptions options_{};
  Collector got_;
};

// The file reaches the sink whole and in order, whatever its servers do.
TEST_F(OrderedSink, EveryByteOnceInOrder) {
  struct Case {
    const char* name;
    uint64_t size;
    uint32_t connections;
    uint64_t window;     // 0: the default
    int sleepUsPerCall;  // a sink slower than the network
    std::function<void(httpd::TestServer&)> faults;
  };
  const Case kCases[] = {
      {"ten connections", 24u << 20, 10, 0, 0, {}},
      {"a small window, a slow sink", 12u << 20, 10, 1u << 20, 200, {}},
      {"connections dropped", 16u << 20, 6, 2u << 20, 0,
       [](httpd::TestServer& s) {
         for (uint32_t n = 2; n <= 8; n += 2) {
           s.setFaultsForRequest("/f.bin", n, httpd::Faults{.dropAfterBytes = 300000});
         }
       }},
      {"ranges ignored", 6u << 20, 5, 0, 0,
       [](httpd::TestServer& s) { s.setFaults("/f.bin", httpd::Faults{.ignoreRange = true}); }},
      {"no length", 6u << 20, 5, 0, 0,
       [](httpd::TestServer& s) {
         s.setFaults("/f.bin", httpd::Faults{.omitContentLength = true});
       }},
      {"one byte", 1, 5, 0, 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.clearFaults();
    server_.addFile("/f.bin", c.size, kSeed);
    if (c.faults) c.faults(server_);
    got_ = Collector{};
    got_.sleepUsPerCall = c.sleepUsPerCall;
    got_.handle = handle_;
    DownParamEx b = sinkBlock(server_.url("/f.bin"), c.connections);
    options_.window = c.window;
    const Outcome o = run(b);
    ASSERT_EQ(o.error, 0) << o.message;
    EXPECT_TRUE(exact(got_.bytes, c.size));
    EXPECT_EQ(delivered(), c.size);
    EXPECT_EQ(HttpGetReceivedLength(handle_), c.size);
    EXPECT_TRUE(got_.factsAgree);
    // A job over several connections used several.
    if (c.size > (8u << 20) && c.connections > 1) {
      EXPECT_GE(server_.log().size(), 3u);
    }
    server_.clearLog();
    // No file was made.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

TEST_F(OrderedSink, SlowAndSilentMirrorsStillDeliverInOrder) {
  constexpr uint64_t kSize = 12u << 20;
  httpd::TestServer slow;
  httpd::TestServer silent;
  for (httpd::TestServer* s : {&server_, &slow, &silent}) s->addFile("/f.bin", kSize, kSeed);
  slow.setFaults("/f.bin", httpd::Faults{.rateLimit = 512 * 1024});
  silent.setFaults("/f.bin", httpd::Faults{.neverAnswer = true});
  got_.handle = handle_;
  DownParamEx b =
      sinkBlock(server_.url("/f.bin") + ";" + slow.url("/f.bin") + ";" + silent.url("/f.bin"), 9);
  b.flags = ZN_FLAG_TAIL_SHARING;
  options_.window = 4u << 20;
  options_.receiveTimeoutMs = 2000;
  const Outcome o = run(b);
  ASSERT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(exact(got_.bytes, kSize));
  EXPECT_TRUE(got_.factsAgree);
}

// With a path the file is written as well, and the digest is the one of
// the bytes delivered: right, the job succeeds; wrong, it fails with -15
// once every byte has gone to the sink, and the file is removed.
TEST_F(OrderedSink, FileAndDigestAlongside) {
  constexpr uint64_t kSize = 9u << 20;
  server_.addFile("/f.bin", kSize, kSeed);
  const auto md5 = httpd::md5Of(kSeed, kSize);
  struct Case {
    const char* name;
    bool right;
    bool tailSharing;
  };
  for (const Case& c : {Case{"right", true, true}, Case{"wrong", false, true},
                        Case{"right, fixed plan", true, false}}) {
    SCOPED_TRACE(c.name);
    got_ = Collector{};
    DownParamEx b = sinkBlock(server_.url("/f.bin"), 8, /*withFile=*/true);
    b.flags = c.tailSharing ? ZN_FLAG_TAIL_SHARING : 0;
    b.verifyMd5 = 1;
    std::memcpy(b.expectedMd5, md5.data(), md5.size());
    if (!c.right) b.expectedMd5[3] ^= 0x40;
    const Outcome o = run(b);
    EXPECT_TRUE(exact(got_.bytes, kSize));
    EXPECT_EQ(delivered(), kSize);
    if (c.right) {
      ASSERT_EQ(o.error, 0) << o.message;
      EXPECT_TRUE(sameAsServed(target(), kSeed, kSize));
      uint8_t digest[16] = {};
      ASSERT_EQ(HttpGetMD5(handle_, digest), 1u);
      EXPECT_EQ(std::memcmp(digest, md5.data(), 16), 0);
    } else {
      EXPECT_EQ(o.error, ZN_ERR_MD5_MISMATCH);
      EXPECT_FALSE(std::filesystem::exists(target()));
    }
  }
}

TEST_F(OrderedSink, SHA256OfAStreamWithoutFile) {
  constexpr uint64_t kSize = 3u << 20;
  server_.addFile("/f.bin", kSize, kSeed);
  DownParamEx b = sinkBlock(server_.url("/f.bin"), 5);
  options_.digestKind = ZN_DIGEST_SHA256;  // all zero: wrong
  const Outcome o = run(b);
  EXPECT_EQ(o.error, ZN_ERR_MD5_MISMATCH) << o.message;
  EXPECT_TRUE(exact(got_.bytes, kSize));
}

// A nonzero answer stops the job as a cancel does; the sink hears no more.
TEST_F(OrderedSink, SinkStopsTheJob) {
  constexpr uint64_t kSize = 16u << 20;
  server_.addFile("/f.bin", kSize, kSeed);
  for (const uint64_t stopAfter : {uint64_t{1}, uint64_t{5} << 20}) {
    SCOPED_TRACE(stopAfter);
    got_ = Collector{};
    got_.stopAfter = stopAfter;
    DownParamEx b = sinkBlock(server_.url("/f.bin"), 6);
    const Outcome o = run(b);
    EXPECT_EQ(o.error, ZN_ERR_CANCELLED);
    EXPECT_TRUE(got_.stopped);
    EXPECT_EQ(got_.callsAfterStop, 0u);
    EXPECT_LT(got_.bytes.size(), kSize);
    EXPECT_TRUE(exact(got_.bytes, got_.bytes.size()));
    EXPECT_EQ(delivered(), got_.bytes.size());
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

TEST_F(OrderedSink, StartRefusals) {
  server_.addFile("/f.bin", 1 << 20, kSeed);
  // Resume with a sink, and a window without one: -17, nothing made.
  {
    DownParamEx b = sinkBlock(server_.url("/f.bin"), 5, /*withFile=*/true);
    b.resume = 1;
    const Outcome o = run(b);
    EXPECT_EQ(o.error, ZN_ERR_INVALID_PARAM);
  }
  {
    DownParamEx b = sinkBlock(server_.url("/f.bin"), 5, /*withFile=*/true);
    options_.sink = nullptr;
    options_.window = 8u << 20;
    const Outcome o = run(b);
    EXPECT_EQ(o.error, ZN_ERR_INVALID_PARAM);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  EXPECT_TRUE(server_.log().empty());
  // Today's 96-byte options: the fields past them are not read, so the sink
  // is not there and a null path is not taken on, as without options.
  {
    got_ = Collector{};
    DownParamEx b = sinkBlock(server_.url("/f.bin"), 5);
    options_.size = 96;
    options_.window = 12345;  // past the host's size: not read
    EXPECT_EQ(HttpDownloadExA(handle_, &b, &Watcher::callback), 0);
    b.filePath = path_.c_str();
    const Outcome o = run(b);
    EXPECT_EQ(o.error, 0) << o.message;
    EXPECT_EQ(got_.calls, 0u);
    EXPECT_TRUE(sameAsServed(target(), kSeed, 1 << 20));
    EXPECT_EQ(delivered(), 0u);
  }
  // Without a sink a null path still ends the start at once.
  {
    DownParamEx b = block(server_.url("/f.bin"));
    b.filePath = nullptr;
    EXPECT_EQ(HttpDownloadExA(handle_, &b, &Watcher::callback), 0);
  }
}

TEST(JobFacts, SizeRules) {
  DownloadHandle h = HttpCreateDownloadObj();
  ASSERT_NE(h, nullptr);
  struct Case {
    uint32_t size;
    uint32_t result;
  };
  for (const Case c : {Case{0, 0}, Case{7, 0}, Case{8, 1}, Case{12, 1}, Case{16, 1}, Case{40, 1}}) {
    SCOPED_TRACE(c.size);
    unsigned char bytes[48];
    std::memset(bytes, 0xAB, sizeof bytes);
    std::memcpy(bytes, &c.size, sizeof c.size);
    EXPECT_EQ(HttpGetJobFacts(h, reinterpret_cast<ZnJobFacts*>(bytes)), c.result);
    uint32_t size = 0;
    std::memcpy(&size, bytes, sizeof size);
    EXPECT_EQ(size, c.size);  // left as the host's
    // Filled (no job yet: zeros) up to the host's size, nothing beyond it.
    const size_t filled = c.result == 0 ? 4 : c.size;
    for (size_t i = 4; i < sizeof bytes; ++i) {
      EXPECT_EQ(bytes[i], i < filled ? 0 : 0xAB) << i;
    }
  }
  EXPECT_EQ(HttpGetJobFacts(h, nullptr), 0u);
  ZnJobFacts facts{};
  facts.size = sizeof facts;
  EXPECT_EQ(HttpGetJobFacts(nullptr, &facts), 0u);
  HttpDeleteDownloadObj(h);
}

}  // namespace
}  // namespace zebnet::e2e
