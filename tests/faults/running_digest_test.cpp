// The digest taken while the file arrives against a fresh read of the
// finished file: after a resume, after the fall-back to one stream, after a
// restart from byte 0, when a mirror serves other bytes in a range another
// stream overwrites, and for a wrong expected digest (-15, file deleted).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "httpd/content.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint64_t kSize = 24ull << 20;
constexpr uint32_t kSeed = 61;

// The MD5 of a file on disk, read from scratch.
std::array<uint8_t, 16> freshMd5(const std::string& path) {
  std::array<uint8_t, 16> out{};
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &n);
  EVP_MD_CTX_free(ctx);
  return out;
}

struct Checked {
  int32_t error = -1;
  std::string message;
  uint64_t resumed = 0;
  bool reported = false;              // HttpGetMD5 gave a digest
  std::array<uint8_t, 16> md5{};      // what it gave
  bool fileBeforeCollection = false;  // the file was there when the job had ended
  std::array<uint8_t, 16> fresh{};    // its MD5 read from scratch then
};

// Runs the job and, when it tells that it has ended (before the collection,
// which deletes a failed job's file), reads the file afresh.
Checked runAndRead(DownParamEx b, uint64_t cancelAfter = 0) {
  Checked c;
  struct Seen {
    const char* path;
    Checked* checked;
  } seen{b.filePath, &c};
  b.userData = reinterpret_cast<uintptr_t>(&seen);
  const StatusCallback onNotify = [](uintptr_t user, uint32_t code, uintptr_t) -> int32_t {
    auto* s = reinterpret_cast<Seen*>(user);
    if (code == ZN_NOTIFY_FINISHED) {
      s->checked->fileBeforeCollection = std::filesystem::exists(s->path);
      if (s->checked->fileBeforeCollection) s->checked->fresh = freshMd5(s->path);
    }
    return 1;
  };
  DownloadHandle h = HttpCreateDownloadObj();
  if (h == nullptr || HttpDownloadExA(h, &b, onNotify) != 1) return c;
  int32_t code = 0;
  const char* text = nullptr;
  bool cancelled = false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kJobDeadlineSeconds);
  while (HttpGetState(h, &code, &text) != ZN_STATE_IDLE &&
         std::chrono::steady_clock::now() < deadline) {
    if (cancelAfter != 0 && !cancelled && HttpGetReceivedLength(h) >= cancelAfter) {
      HttpCancel(h);
      cancelled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  HttpWait(h);
  c.reported = HttpGetMD5(h, c.md5.data()) == 1;
  c.error = HttpGetLastError(h, &text);
  c.message = text != nullptr ? text : "";
  c.resumed = HttpGetResumedLength(h);
  HttpDeleteDownloadObj(h);
  return c;
}

class RunningDigest : public ::testing::Test {
 protected:
  RunningDigest() : dir_("running-digest") {}

  void SetUp() override {
    mirror_.addFile("/f.bin", kSize, kSeed);
    other_.addFile("/f.bin", kSize, kSeed + 1);  // the same length, other bytes
    served_ = httpd::md5Of(kSeed, kSize);
    path_ = dir_.file("f.bin");
    urls_ = mirror_.url("/f.bin");
  }

  DownParamEx block(bool checkMd5) {
    DownParamEx b{};
    b.size = DOWNPARAMEX_SIZE_80;
    b.filePath = path_.c_str();
    b.urls = urls_.c_str();
    b.connections = 5;
    b.resume = 1;
    b.tag = "digest";
    if (checkMd5) {
      b.verifyMd5 = 1;
      std::memcpy(b.expectedMd5, served_.data(), sizeof b.expectedMd5);
    }
    return b;
  }

  // A first job stopped part-way leaves the file with its resume record.
  void leaveHalf() {
    httpd::Faults slow;
    slow.rateLimit = 6u << 20;
    mirror_.setFaults("/f.bin", slow);
    const Checked first = runAndRead(block(false), 8u << 20);
    ASSERT_EQ(first.error, ZN_ERR_CANCELLED) << first.message;
    ASSERT_TRUE(std::filesystem::exists(path_));
    mirror_.clearFaults();
    mirror_.clearLog();
  }

  // The verdict is the one a fresh read of the finished file gives, and
  // here that is success with the served file.
  void expectVerified(const Checked& c) {
    EXPECT_EQ(c.error, 0) << c.message;
    ASSERT_TRUE(c.fileBeforeCollection);
    EXPECT_TRUE(c.reported);
    EXPECT_EQ(c.md5, c.fresh);
    EXPECT_EQ(c.fresh, served_);
    EXPECT_TRUE(sameAsServed(path_, kSeed, kSize));
  }

  httpd::TestServer mirror_;
  httpd::TestServer other_;
  ScratchDir dir_;
  std::array<uint8_t, 16> served_{};
  std::string path_;
  std::string urls_;
};

TEST_F(RunningDigest, AResumedRunTakesInTheDataOnDisk) {
  leaveHalf();
  const Checked c = runAndRead(block(true));
  EXPECT_GT(c.resumed, 0u);
  expectVerified(c);
}

TEST_F(RunningDigest, TheFallBackToOneStreamKeepsTheDigestRight) {
  httpd::Faults whole;
  whole.ignoreRange = true;  // every answer the whole file: one stream carries on
  mirror_.setFaults("/f.bin", whole);
  expectVerified(runAndRead(block(true)));
}

TEST_F(RunningDigest, ARestartFromByteZeroStartsTheDigestAgain) {
  leaveHalf();
  // The resumed run's first answer refuses: the run starts over from byte 0
  // and cuts the file, below what the digest may have read of the old data.
  httpd::Faults refuse;
  refuse.status = 416;
  mirror_.setFaultsForRequest("/f.bin", 1, refuse);
  const Checked c = runAndRead(block(true));
  bool fromZero = false;
  for (const auto& r : mirror_.log()) fromZero |= !r.hasRange || r.rangeStart == 0;
  EXPECT_TRUE(fromZero);
  expectVerified(c);
}

TEST_F(RunningDigest, OtherBytesOverwrittenByAnotherStreamGiveTheVerdictOfAFreshRead) {
  // Two mirrors of the same length with different bytes: streams run past
  // their segments into each other's ranges, and the file ends as the run's
  // rules leave it.  A success must mean the file read afresh has the
  // expected digest; a mismatch leaves no file.  (A failed job empties its
  // file before it tells it has ended, so only the success is read back.)
  urls_ = mirror_.url("/f.bin") + ";" + other_.url("/f.bin");
  for (uint32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(path_);
    const Checked c = runAndRead(block(true));
    EXPECT_TRUE(c.reported);
    if (c.error == 0) {
      ASSERT_TRUE(c.fileBeforeCollection);
      EXPECT_EQ(c.md5, c.fresh);
      EXPECT_EQ(c.fresh, served_);
      EXPECT_TRUE(sameAsServed(path_, kSeed, kSize));
    } else {
      EXPECT_EQ(c.error, ZN_ERR_MD5_MISMATCH) << c.message;
      EXPECT_NE(c.md5, served_);
      EXPECT_FALSE(std::filesystem::exists(path_));
    }
  }
}

TEST_F(RunningDigest, AWrongExpectedDigestFailsAndDeletesTheFile) {
  struct Case {
    const char* name;
    bool md5;
    uint32_t kind;
  };
  const Case cases[] = {{"md5", true, ZN_DIGEST_NONE},
                        {"sha256", false, ZN_DIGEST_SHA256},
                        {"sha512", false, ZN_DIGEST_SHA512}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(path_);
    DownParamEx b = block(k.md5);
    ZnOptions options{};
    options.size = sizeof options;
    options.digestKind = k.kind;
    std::memset(options.digest, 0x5a, sizeof options.digest);
    if (k.md5) b.expectedMd5[3] ^= 0x01;
    if (k.kind != ZN_DIGEST_NONE) {
      b.size = DOWNPARAMEX_SIZE_96;
      b.options = &options;
    }
    const Checked c = runAndRead(b);
    EXPECT_EQ(c.error, ZN_ERR_MD5_MISMATCH) << c.message;
    // The file was right, only the expectation was not: the digest taken
    // is the served file's.
    if (k.md5) {
      EXPECT_EQ(c.md5, served_);
    }
    EXPECT_FALSE(std::filesystem::exists(path_));
  }
}

}  // namespace
}  // namespace zebnet::faults
