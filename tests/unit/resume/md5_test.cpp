// MD5 of memory blocks (the RFC 1321 test suite, every split of the input)
// and of files (against md5sum, around the 16 KiB read size and large).
#include "resume/md5.h"

#include <cstring>

#include "platform/file.h"
#include "support/resume_fixture.h"

namespace zebnet::testing {
namespace {

struct Vector {
  const char* input;
  const char* digest;
};
constexpr Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Block, RfcTestSuite) {
  Md5Context md5;
  for (const Vector& v : kRfcVectors) {
    SCOPED_TRACE(v.input);
    uint8_t digest[16];
    md5.digestOfBlock(digest, v.input, static_cast<uint32_t>(std::strlen(v.input)));
    EXPECT_EQ(hex(digest), v.digest);
  }
}

TEST(Md5Block, OneInstanceServesManyCalls) {
  // No state is carried from one digest to the next.
  Md5Context md5;
  uint8_t first[16];
  uint8_t again[16];
  md5.digestOfBlock(first, "abc", 3);
  md5.digestOfBlock(again, "message digest", 14);
  md5.digestOfBlock(again, "abc", 3);
  EXPECT_EQ(hex(first), hex(again));
}

TEST(Md5Update, AnySplitOfTheInputGivesTheSameDigest) {
  // Every split point of inputs around one and two blocks, including empty
  // updates, so the buffering of partial blocks is covered.
  const Bytes data = patternBytes(200);
  uint8_t whole[16];
  Md5Context().digestOfBlock(whole, data.data(), static_cast<uint32_t>(data.size()));
  for (uint32_t cut = 0; cut <= data.size(); ++cut) {
    SCOPED_TRACE(cut);
    md5::State ctx;
    md5::init(ctx);
    md5::update(ctx, data.data(), cut);
    md5::update(ctx, data.data(), 0);
    md5::update(ctx, data.data() + cut, static_cast<uint32_t>(data.size() - cut));
    uint8_t digest[16];
    md5::final(digest, ctx);
    ASSERT_EQ(hex(digest), hex(whole));
  }
}

TEST(Md5Update, FinalWipesTheWorkingState) {
  md5::State ctx;
  md5::init(ctx);
  md5::update(ctx, "secret bytes", 12);
  uint8_t digest[16];
  md5::final(digest, ctx);
  const md5::State zero{};
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Md5File, SizesAroundTheReadChunkMatchMd5sum) {
  TempDir dir;
  Md5Context md5;
  constexpr size_t kSizes[] = {0, 1, 55, 56, 64, 16383, 16384, 16385, 32768, 100000};
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    const std::string path = dir.file("f" + std::to_string(size));
    writeBytes(path, patternBytes(size, static_cast<uint32_t>(size) + 7));
    uint8_t digest[16] = {};
    ASSERT_EQ(md5.digestOfFile(path.c_str(), digest), 1u);
    EXPECT_EQ(hex(digest), md5sumOf(path));
  }
}

TEST(Md5File, EmptyFileHasTheDigestOfEmptyInput) {
  TempDir dir;
  const std::string path = dir.file("empty");
  writeBytes(path, {});
  uint8_t digest[16] = {};
  ASSERT_EQ(Md5Context().digestOfFile(path.c_str(), digest), 1u);
  EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5File, HundredMebibytesMatchMd5sum) {
  TempDir dir;
  const std::string path = dir.file("big.bin");
  {
    // Written in pieces so the test never holds 100 MiB in memory.
    std::ofstream out(path, std::ios::binary);
    const Bytes piece = patternBytes(1 << 20, 12345);
    for (int i = 0; i < 100; ++i) {
      out.write(reinterpret_cast<const char*>(piece.data()), 1 << 20);
      out.put(static_cast<char>(i));  // no two mebibytes alike
    }
    ASSERT_TRUE(out.good());
  }
  uint8_t digest[16] = {};
  ASSERT_EQ(Md5Context().digestOfFile(path.c_str(), digest), 1u);
  EXPECT_EQ(hex(digest), md5sumOf(path));
}

TEST(Md5File, ChineseFileNameGivenInGbk) {
  TempDir dir;
  // "测试文件.bin": the interface's narrow paths are GBK, the file system's
  // names UTF-8.
  const std::string utf8Path = dir.file("\xe6\xb5\x8b\xe8\xaf\x95\xe6\x96\x87\xe4\xbb\xb6.bin");
  const std::string gbkPath = dir.file("\xb2\xe2\xca\xd4\xce\xc4\xbc\xfe.bin");
  writeBytes(utf8Path, patternBytes(20000, 99));
  uint8_t digest[16] = {};
  ASSERT_EQ(Md5Context().digestOfFile(gbkPath.c_str(), digest), 1u);
  EXPECT_EQ(hex(digest), md5sumOf(utf8Path));
}

TEST(Md5File, FailureLeavesTheDigestUntouched) {
  TempDir dir;
  const std::string missing = dir.file("missing.bin");
  // A folder opens read-only but cannot be read.
  const std::string folder = dir.file("folder");
  std::filesystem::create_directories(folder);
  for (const std::string& path : {missing, folder}) {
    SCOPED_TRACE(path);
    uint8_t digest[16];
    std::memset(digest, 0xA5, sizeof digest);
    EXPECT_EQ(Md5Context().digestOfFile(path.c_str(), digest), 0u);
    for (uint8_t b : digest) EXPECT_EQ(b, 0xA5);
  }
}

TEST(Md5File, TableDigestMatchesTheStandardTool) {
  // The resume record protects its 28-byte entries with digestOfBlock; any
  // MD5 tool must agree on the stored bytes.
  TempDir dir;
  for (uint32_t n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    const Bytes table = patternBytes(28 * n, n);
    const std::string path = dir.file("table" + std::to_string(n));
    writeBytes(path, table);
    uint8_t digest[16];
    Md5Context().digestOfBlock(digest, table.data(), static_cast<uint32_t>(table.size()));
    EXPECT_EQ(hex(digest), md5sumOf(path));
  }
}

TEST(Md5File, HeldFileIsReadThroughItsHandleAndKeepsItsPositionAndLock) {
  TempDir dir;
  constexpr size_t kSizes[] = {0, 1, 16383, 16384, 16385, 100000};
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    const std::string path = dir.file("held" + std::to_string(size));
    writeBytes(path, patternBytes(size, static_cast<uint32_t>(size) + 3));
    auto file = platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->SetFilePointerEx(1, platform::kFileBegin, nullptr));
    uint8_t digest[16] = {};
    ASSERT_EQ(Md5Context().digestOfFile(*file, digest), 1u);
    EXPECT_EQ(hex(digest), md5sumOf(path));
    uint64_t pos = 0;
    ASSERT_TRUE(file->SetFilePointerEx(0, platform::kFileCurrent, &pos));
    EXPECT_EQ(pos, 1u);
    // Still locked against another job throughout.
    EXPECT_EQ(platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways),
              nullptr);
  }
}

}  // namespace
}  // namespace zebnet::testing
