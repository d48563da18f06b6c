// The options block of a version-96 start: which versions read it, the size
// rules, the value checks, and that a refused block creates nothing.
#include "job/start_options.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/job_spec.h"
#include "job_fixture.h"

namespace zebnet::testing {
namespace {

// A host's options block of any length: `size` as given, bytes past our own
// fields zero unless a test sets them.
struct HostOptions {
  // The buffer holds at least one whole ZnOptions even when the stated size is 0 or 3, so fields()
  // stays in bounds for every size. The 16 spare bytes let a test set a byte just past the stated
  // size. The size goes into the first four bytes, where readers expect the block's size field.
  explicit HostOptions(uint32_t size) : bytes(std::max<size_t>(size, sizeof(ZnOptions)) + 16) {
    std::memcpy(bytes.data(), &size, sizeof size);
  }
  // Both accessors point into bytes, so the pointers hold only while this object lives and the
  // vector is not resized.
  ZnOptions& fields() { return *reinterpret_cast<ZnOptions*>(bytes.data()); }
  const ZnOptions* get() const { return reinterpret_cast<const ZnOptions*>(bytes.data()); }
  std::vector<unsigned char> bytes;
};

// Everything except the size and the options pointer stays zero, path and URLs included: such a
// block suits a direct readStartOptions call, not a start.
DownParamEx blockWith(uint16_t size, const ZnOptions* options) {
  DownParamEx b{};
  b.size = size;
  b.options = options;
  return b;
}

// A block must at least cover its own four-byte size field, so 3 is refused and 4 accepted. A
// longer block than ours passes only if the extra bytes within its stated size are all zero.
TEST(StartOptions, SizeRules) {
  constexpr uint32_t kOurs = sizeof(ZnOptions);
  struct Case {
    uint32_t size;
    int nonZeroAt;  // byte offset set to 1, -1 for none
    bool accepted;
  };
  const Case kCases[] = {
      {0, -1, false},
      {3, -1, false},
      {4, -1, true},
      {8, -1, true},
      {kOurs, -1, true},
      {kOurs + 8, -1, true},
      {kOurs + 8, kOurs, false},
      {kOurs + 8, kOurs + 7, false},
      {kOurs + 8, kOurs + 8, true},  // past the host's size: not read
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.size << " " << c.nonZeroAt);
    HostOptions host(c.size);
    // With a stated size of kOurs + 8, offsets kOurs and kOurs + 7 are the first and last extra
    // bytes, and a 1 in either refuses the block. Offset kOurs + 8 is the first byte outside it.
    if (c.nonZeroAt >= 0) host.bytes[static_cast<size_t>(c.nonZeroAt)] = 1;
    EXPECT_EQ(readStartOptions(blockWith(DOWNPARAMEX_SIZE_96, host.get())).has_value(), c.accepted);
  }
}

// The sizes step through the block one field at a time: 4 covers the size alone, 16 adds the
// eight-byte rate, 20 the connect time-out, 24 the receive time-out and 28 the TLS switch.
TEST(StartOptions, FieldsPastTheHostsSizeReadAsZero) {
  struct Case {
    uint32_t size;
    uint64_t rate;
    uint32_t connect, receive, digestKind;
    bool tlsOff;
  };
  constexpr Case kCases[] = {
      {4, 0, 0, 0, 0, false},      {16, 77, 0, 0, 0, false},
      {20, 77, 500, 0, 0, false},  {24, 77, 500, 600, 0, false},
      {28, 77, 500, 600, 0, true}, {sizeof(ZnOptions), 77, 500, 600, 2, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    HostOptions host(sizeof(ZnOptions));
    ZnOptions& f = host.fields();
    f.rateLimit = 77;
    f.connectTimeoutMs = 500;
    f.receiveTimeoutMs = 600;
    f.tlsVerifyOff = 1;
    f.digestKind = ZN_DIGEST_SHA256;
    f.digest[63] = 0xAB;
    // Set after all fields are filled, so the memory past the shorter size holds nonzero values.
    // At size 20 a reader that ignored the size would return 600 for the receive time-out instead
    // of 0.
    f.size = c.size;  // a shorter host block: the rest lies past it
    const auto got = readStartOptions(blockWith(DOWNPARAMEX_SIZE_96, host.get()));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->rateLimit, c.rate);
    EXPECT_EQ(got->connectTimeoutMs, c.connect);
    EXPECT_EQ(got->receiveTimeoutMs, c.receive);
    EXPECT_EQ(got->tlsVerifyOff, c.tlsOff);
    EXPECT_EQ(got->digestKind, c.digestKind);
    // The last digest byte shows that the full-size block is taken to its end.
    EXPECT_EQ(got->digest[63], c.size == sizeof(ZnOptions) ? 0xAB : 0);
  }
}

// A digest kind together with verifyMd5 is refused even when the kind is MD5 too. The time-out
// bound is inclusive: 24 * 60 * 60 * 1000 = 86400000 ms passes and one more is refused. The rate
// has no bound.
TEST(StartOptions, ValueChecks) {
  struct Case {
    const char* name;
    uint32_t digestKind;
    uint32_t verifyMd5;
    uint32_t connect, receive;
    uint64_t rate;
    bool accepted;
  };
  const Case kCases[] = {
      {"zero", 0, 0, 0, 0, 0, true},
      {"md5", ZN_DIGEST_MD5, 0, 0, 0, 0, true},
      {"sha256", ZN_DIGEST_SHA256, 0, 0, 0, 0, true},
      {"sha512", ZN_DIGEST_SHA512, 0, 0, 0, 0, true},
      {"unknown kind", 4, 0, 0, 0, 0, false},
      {"huge kind", 0xFFFFFFFFu, 0, 0, 0, 0, false},
      {"kind and verifyMd5", ZN_DIGEST_SHA256, 1, 0, 0, 0, false},
      {"md5 kind and verifyMd5", ZN_DIGEST_MD5, 1, 0, 0, 0, false},
      {"verifyMd5 alone", 0, 1, 0, 0, 0, true},
      {"connect one day", 0, 0, 86400000, 0, 0, true},
      {"receive one day", 0, 0, 0, 86400000, 0, true},
      {"connect above", 0, 0, 86400001, 0, 0, false},
      {"receive above", 0, 0, 0, 86400001, 0, false},
      {"every rate", 0, 0, 0, 0, UINT64_MAX, true},
      {"rate 1", 0, 0, 0, 0, 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HostOptions host(sizeof(ZnOptions));
    host.fields().digestKind = c.digestKind;
    host.fields().connectTimeoutMs = c.connect;
    host.fields().receiveTimeoutMs = c.receive;
    host.fields().rateLimit = c.rate;
    DownParamEx b = blockWith(DOWNPARAMEX_SIZE_96, host.get());
    b.verifyMd5 = c.verifyMd5;
    const auto got = readStartOptions(b);
    // A mismatch ends the test here, so the check below runs only for accepted cases; it shows
    // that UINT64_MAX comes through unclamped.
    ASSERT_EQ(got.has_value(), c.accepted);
    if (got) {
      EXPECT_EQ(got->rateLimit, c.rate);
    }
  }
}

TEST(StartOptions, OnlyVersion96ReadsThePointerAndNullIsNone) {
  HostOptions bad(3);  // refused wherever it is read
  for (const uint16_t size : {DOWNPARAMEX_SIZE_64, DOWNPARAMEX_SIZE_72, DOWNPARAMEX_SIZE_80,
                              DOWNPARAMEX_SIZE_88, DOWNPARAMEX_SIZE_96}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(readStartOptions(blockWith(size, bad.get())).has_value(),
              size != DOWNPARAMEX_SIZE_96);
    const auto none = readStartOptions(blockWith(size, nullptr));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->rateLimit, 0u);
    EXPECT_EQ(none->digestKind, 0u);
    EXPECT_FALSE(engine::decodeFlags(size, blockWith(size, nullptr).flags).earlyMirrors);
  }
}

TEST(StartOptions, EarlyMirrorsBitIsReadFromTheFlagsOf88And96) {
  for (const uint16_t size : {DOWNPARAMEX_SIZE_64, DOWNPARAMEX_SIZE_72, DOWNPARAMEX_SIZE_80,
                              DOWNPARAMEX_SIZE_88, DOWNPARAMEX_SIZE_96}) {
    SCOPED_TRACE(size);
    DownParamEx b = blockWith(size, nullptr);
    b.flags = ZN_FLAG_EARLY_MIRRORS;
    const auto got = readStartOptions(b);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(engine::decodeFlags(b.size, b.flags).earlyMirrors, size >= DOWNPARAMEX_SIZE_88);
  }
}

TEST(StartOptions, QuickStartBitIsReadFromTheFlagsOf88And96Alone) {
  for (const uint16_t size : {DOWNPARAMEX_SIZE_64, DOWNPARAMEX_SIZE_72, DOWNPARAMEX_SIZE_80,
                              DOWNPARAMEX_SIZE_88, DOWNPARAMEX_SIZE_96}) {
    for (const uint32_t flags :
         {ZN_FLAG_QUICK_START, ZN_FLAG_TAIL_SHARING | ZN_FLAG_EARLY_MIRRORS}) {
      SCOPED_TRACE(std::to_string(size) + " flags " + std::to_string(flags));
      DownParamEx b = blockWith(size, nullptr);
      b.flags = flags;
      const auto got = readStartOptions(b);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(engine::decodeFlags(b.size, b.flags).quickStart,
                size >= DOWNPARAMEX_SIZE_88 && flags == ZN_FLAG_QUICK_START);
    }
  }
}

TEST(StartOptions, SessionSharingBitsAreReadFromTheFlagsOf88And96AloneEachOnItsOwn) {
  struct Case {
    uint32_t flags;
    bool share;
    bool keep;
  };
  const Case kCases[] = {
      {ZN_FLAG_SHARE_TLS_SESSIONS, true, false},
      {ZN_FLAG_KEEP_SESSIONS, false, true},
      {ZN_FLAG_SHARE_TLS_SESSIONS | ZN_FLAG_KEEP_SESSIONS, true, true},
      {ZN_FLAG_QUICK_START | ZN_FLAG_TAIL_SHARING | 0x20u, false, false},
  };
  for (const uint16_t size : {DOWNPARAMEX_SIZE_64, DOWNPARAMEX_SIZE_72, DOWNPARAMEX_SIZE_80,
                              DOWNPARAMEX_SIZE_88, DOWNPARAMEX_SIZE_96}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::to_string(size) + " flags " + std::to_string(c.flags));
      DownParamEx b = blockWith(size, nullptr);
      b.flags = c.flags;
      const auto got = readStartOptions(b);
      ASSERT_TRUE(got.has_value());
      const bool read = size >= DOWNPARAMEX_SIZE_88;
      EXPECT_EQ(engine::decodeFlags(b.size, b.flags).shareTlsSessions, read && c.share);
      EXPECT_EQ(engine::decodeFlags(b.size, b.flags).keepSessions, read && c.keep);
    }
  }
}

// Through the start: a refused options block fails it with the
// invalid-parameter code and message, and nothing exists afterwards.
TEST_F(JobTest, RefusedOptionsFailTheStartAndCreateNothing) {
  // If a bad block were wrongly accepted, the job would end with -7 from the 404, which cannot be
  // mistaken for the -17 expected below.
  answer404();
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t digestKind, verifyMd5, receive;
    int nonZeroAt;
  };
  const Case kCases[] = {
      {"size 3", 3, 0, 0, 0, -1},
      {"size 0", 0, 0, 0, 0, -1},
      {"longer with a nonzero tail", sizeof(ZnOptions) + 4, 0, 0, 0, sizeof(ZnOptions) + 1},
      {"unknown digest kind", sizeof(ZnOptions), 9, 0, 0, -1},
      {"digest kind and verifyMd5", sizeof(ZnOptions), ZN_DIGEST_SHA512, 1, 0, -1},
      {"time-out above a day", sizeof(ZnOptions), 0, 0, 86400001, -1},
  };
  int refused = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HostOptions host(c.size);
    // The two short-size cases carry no field values, as their size alone must refuse them.
    if (c.size >= sizeof(ZnOptions)) {
      host.fields().digestKind = c.digestKind;
      host.fields().receiveTimeoutMs = c.receive;
    }
    if (c.nonZeroAt >= 0) host.bytes[static_cast<size_t>(c.nonZeroAt)] = 1;
    DownParamEx b = block(target(), "http://127.0.0.1/f");
    b.size = DOWNPARAMEX_SIZE_96;
    b.verifyMd5 = c.verifyMd5;
    b.options = host.get();
    // The same object serves all cases without a waitAndCleanup between them. A refused start must
    // therefore release the object itself, or the next start would return 0 as if a job were still
    // held.
    EXPECT_EQ(start(b), 1);
    ++refused;
    EXPECT_EQ(object_->status.code(), -17);
    EXPECT_EQ(message(), expectedText(diag::Msg::kInvalidParam, -17));
    EXPECT_FALSE(exists(target()));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    EXPECT_EQ(http_.openSessions(), 0);
    EXPECT_EQ(http_.openRequests(), 0);
    EXPECT_EQ(object_->status.state, 4u);
  }
  // The recorder collects across the whole loop, so the six cases must leave exactly six
  // notifications, one for each refused start.
  ASSERT_EQ(recorder_.seen().size(), static_cast<size_t>(refused));
  for (const auto& n : recorder_.seen()) EXPECT_EQ(n.code, 4u);
}

TEST_F(JobTest, AcceptedOptionsLandInTheRun) {
  answer404();
  HostOptions host(sizeof(ZnOptions));
  ZnOptions& f = host.fields();
  f.rateLimit = 123456;
  f.connectTimeoutMs = 1500;
  f.receiveTimeoutMs = 2500;
  f.tlsVerifyOff = 7;
  f.digestKind = ZN_DIGEST_SHA512;
  for (int i = 0; i < 64; ++i) f.digest[i] = static_cast<uint8_t>(i + 1);
  DownParamEx b = block(target(), "http://127.0.0.1/f");
  b.size = DOWNPARAMEX_SIZE_96;
  b.flags = ZN_FLAG_TAIL_SHARING | ZN_FLAG_EARLY_MIRRORS;
  b.options = host.get();
  ASSERT_EQ(start(b), 1);
  const engine::RunOptions& o = object_->run.spec().options;
  EXPECT_EQ(o.rateLimit, 123456u);
  EXPECT_EQ(o.connectTimeoutMs, 1500u);
  EXPECT_EQ(o.receiveTimeoutMs, 2500u);
  EXPECT_TRUE(o.tlsVerifyOff);
  EXPECT_EQ(o.digestKind, static_cast<uint32_t>(ZN_DIGEST_SHA512));
  EXPECT_EQ(std::memcmp(o.digest, f.digest, 64), 0);
  EXPECT_TRUE(object_->run.spec().flags.earlyMirrors);
  EXPECT_TRUE(object_->run.spec().flags.tailSharing);  // 96 keeps everything of 88
  object_->waitAndCleanup(platform::kInfinite);

  // The next start without options runs without them.
  b.options = nullptr;
  ASSERT_EQ(start(b), 1);
  EXPECT_EQ(object_->run.spec().options.rateLimit, 0u);
  EXPECT_EQ(object_->run.spec().options.digestKind, 0u);
  object_->waitAndCleanup(platform::kInfinite);
}

}  // namespace
}  // namespace zebnet::testing

namespace zebnet::testing {
namespace {

TEST(StartOptions, KeepConnectionsIsDecodedFromTheFlagsOf88And96Alone) {
  for (const uint16_t size : {DOWNPARAMEX_SIZE_64, DOWNPARAMEX_SIZE_72, DOWNPARAMEX_SIZE_80,
                              DOWNPARAMEX_SIZE_88, DOWNPARAMEX_SIZE_96}) {
    for (const uint32_t flags : {ZN_FLAG_KEEP_CONNECTIONS, ZN_FLAG_KEEP_SESSIONS, 0xffu}) {
      SCOPED_TRACE(std::to_string(size) + " flags " + std::to_string(flags));
      EXPECT_EQ(engine::decodeFlags(size, flags).keepConnections,
                size >= DOWNPARAMEX_SIZE_88 && flags == ZN_FLAG_KEEP_CONNECTIONS);
    }
  }
}

}  // namespace
}  // namespace zebnet::testing
