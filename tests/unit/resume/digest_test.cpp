// Digests of every kind: the published vectors, any split of the input,
// files read through a held handle (against the standard tools), and an
// unknown kind, which must fail rather than compare nothing.
#include "resume/digest.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "support/resume_fixture.h"

namespace zebnet::testing {
namespace {

// Checks digests against known answers, the command-line sum tools and Md5Context. Memory input
// goes through a Digest object by update and then final; a new object takes updates at once, and
// the chunk test calls init before it uses the same object again. File input goes through
// digestOfFile on an open handle. oneShot, a single update over the whole input, gives the
// reference for both the chunked and the file results.
struct Vector {
  DigestKind kind;
  const char* input;
  const char* digest;
};
constexpr Vector kVectors[] = {
    {DigestKind::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestKind::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestKind::kSha256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestKind::kSha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {DigestKind::kSha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
};

constexpr DigestKind kKinds[] = {DigestKind::kMd5, DigestKind::kSha256, DigestKind::kSha512};

std::string oneShot(DigestKind kind, const Bytes& data) {
  Digest d(kind);
  d.update(data.data(), static_cast<uint32_t>(data.size()));
  uint8_t out[kMaxDigestLength];
  // No hex digest equals this text, so a failed final shows up as a mismatch in the caller.
  if (!d.final(out)) return "failed";
  return hex(out, d.length());
}

// What the standard tool (md5sum, sha256sum, sha512sum) reports for a file.
std::string toolDigestOf(DigestKind kind, const std::string& path) {
  const char* tool = kind == DigestKind::kMd5      ? "md5sum"
                     : kind == DigestKind::kSha256 ? "sha256sum"
                                                   : "sha512sum";
  // The path stands between single quotes for the shell, so it must contain none itself; -- keeps
  // a leading dash from being read as an option.
  const std::string command = std::string(tool) + " -b -- '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  // pclose waits for the tool and returns its exit status, so a line printed before a failure is
  // still rejected.
  const int status = ::pclose(pipe);
  if (!got || status != 0) return "tool failed";
  // The tool prints the digest first, at two hex digits a byte: 32 characters for MD5, 64 for
  // SHA-256, 128 for SHA-512.
  return std::string(line, 2 * digestLength(kind));
}

TEST(Digest, PublishedVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.digest);
    Digest d(v.kind);
    d.update(v.input, static_cast<uint32_t>(std::strlen(v.input)));
    uint8_t out[kMaxDigestLength];
    ASSERT_TRUE(d.final(out));
    // Two hex digits make one byte, so a 64-character digest asks for a length of 32.
    EXPECT_EQ(d.length(), std::strlen(v.digest) / 2);
    EXPECT_EQ(hex(out, d.length()), v.digest);
  }
}

TEST(Digest, InputInOddChunksGivesTheOneShotDigest) {
  // Chunk lengths that straddle the 64- and 128-byte blocks of every kind,
  // empty updates included; init() starts the same object over.
  const Bytes data = patternBytes(1000);
  constexpr uint32_t kChunks[] = {1, 3, 7, 63, 65, 127, 129, 333};
  for (DigestKind kind : kKinds) {
    const std::string whole = oneShot(kind, data);
    Digest d(kind);
    for (uint32_t chunk : kChunks) {
      SCOPED_TRACE(std::to_string(static_cast<uint32_t>(kind)) + "/" + std::to_string(chunk));
      d.init();
      d.update(data.data(), 0);
      for (size_t at = 0; at < data.size(); at += chunk) {
        // The last chunk may be shorter: with 333 the 1000 bytes go in as three full chunks and
        // one single byte.
        const size_t n = std::min<size_t>(chunk, data.size() - at);
        d.update(data.data() + at, static_cast<uint32_t>(n));
      }
      uint8_t out[kMaxDigestLength];
      ASSERT_TRUE(d.final(out));
      EXPECT_EQ(hex(out, d.length()), whole);
    }
  }
}

TEST(Digest, AnUnknownKindFailsAndWritesNothing) {
  // A kind value that names no digest must never pass as a check of zero
  // bytes.
  const auto unknown = static_cast<DigestKind>(9);
  EXPECT_EQ(digestLength(unknown), 0u);
  Digest d(unknown);
  d.update("abc", 3);
  uint8_t out[kMaxDigestLength];
  // A known fill makes any write to the buffer visible, also one that clears it to zero.
  std::memset(out, 0xA5, sizeof out);
  EXPECT_FALSE(d.final(out));
  for (uint8_t b : out) EXPECT_EQ(b, 0xA5);
}

TEST(DigestFile, HeldFileMatchesTheOneShotDigestAndTheStandardTool) {
  TempDir dir;
  // The sizes lie just below, at and just above 16384; 100000 is six such pieces and 1696 bytes
  // more.
  constexpr size_t kSizes[] = {0, 1, 16383, 16384, 16385, 100000};
  for (size_t size : kSizes) {
    const Bytes data = patternBytes(size, static_cast<uint32_t>(size) + 5);
    const std::string path = dir.file("f" + std::to_string(size));
    writeBytes(path, data);
    auto file = platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways);
    ASSERT_NE(file, nullptr);
    // One handle serves all three kinds in turn, so a digest that began where the previous read
    // had stopped would miss the file's data and fail from the second kind on.
    for (DigestKind kind : kKinds) {
      SCOPED_TRACE(std::to_string(size) + "/" + std::to_string(static_cast<uint32_t>(kind)));
      uint8_t out[kMaxDigestLength];
      ASSERT_TRUE(digestOfFile(*file, kind, out));
      EXPECT_EQ(hex(out, digestLength(kind)), oneShot(kind, data));
      EXPECT_EQ(hex(out, digestLength(kind)), toolDigestOf(kind, path));
    }
  }
}

TEST(DigestFile, Md5OfAHeldFileIsTheMd5ContextDigest) {
  // The generic reader changes nothing about MD5.
  TempDir dir;
  const std::string path = dir.file("m.bin");
  writeBytes(path, patternBytes(50000));
  auto file = platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways);
  ASSERT_NE(file, nullptr);
  uint8_t generic[kMaxDigestLength];
  uint8_t md5[16];
  ASSERT_TRUE(digestOfFile(*file, DigestKind::kMd5, generic));
  // This overload reports success as 1, not as a bool.
  ASSERT_EQ(Md5Context().digestOfFile(*file, md5), 1u);
  EXPECT_EQ(hex(generic, 16), hex(md5, 16));
}

}  // namespace
}  // namespace zebnet::testing
