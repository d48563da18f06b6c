/*
 * Checks MD5 against known digests first, because later tests then lean on it as the yardstick for
 * generated content. Content depends only on a seed and a byte offset, so contentOf(seed, offset,
 * n) can be asked for any window again and serves as the expected value for fillContent and md5Of.
 * No state passes between the tests.
 */
#include "httpd/content.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "httpd/md5.h"

namespace zebnet::httpd {
namespace {

std::string md5Hex(std::string_view text) {
  Md5 md5;
  md5.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return toHex(md5.finish());
}

struct Md5Case {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
constexpr Md5Case kMd5Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, MatchesReferenceVectors) {
  for (const Md5Case& c : kMd5Cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(md5Hex(c.input), c.digest);
  }
}

TEST(Md5, SplitUpdatesEqualOneUpdate) {
  const std::string data = contentOf(3, 0, 1000);
  const std::string whole = md5Hex(data);
  // MD5 works on 64-byte blocks, so 63, 64 and 65 end just before, on and just after a block edge.
  // Step 333 cuts the 1000 bytes into three full pieces and a last one of a single byte.
  for (const size_t step : {1u, 7u, 63u, 64u, 65u, 333u}) {
    SCOPED_TRACE(step);
    Md5 md5;
    for (size_t pos = 0; pos < data.size(); pos += step) {
      const size_t n = std::min(step, data.size() - pos);
      md5.update(reinterpret_cast<const uint8_t*>(data.data() + pos), n);
    }
    EXPECT_EQ(toHex(md5.finish()), whole);
  }
}

TEST(Content, AnyWindowMatchesTheWholeFile) {
  const std::string whole = contentOf(9, 0, 256);
  // Offsets 0 to 23 with lengths 0 to 19 cover unaligned starts, unaligned ends and empty windows.
  // The furthest window ends at byte 42, well inside the 256 bytes of the reference.
  for (uint64_t offset = 0; offset < 24; ++offset) {
    for (size_t n = 0; n < 20; ++n) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " n " << n);
      EXPECT_EQ(contentOf(9, offset, n), whole.substr(offset, n));
    }
  }
}

TEST(Content, FillWritesExactlyTheRequestedBytes) {
  uint8_t buffer[32];
  std::memset(buffer, 0xAA, sizeof buffer);
  // Eleven bytes from index 4 fill 4 to 14, so 0 to 3 and 15 to 31 must keep the 0xAA guard value.
  fillContent(1, 5, buffer + 4, 11);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 0xAA);
  for (size_t i = 15; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAA);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 4), 11), contentOf(1, 5, 11));
}

TEST(Content, SeedsAndOffsetsGiveDifferentBytes) {
  EXPECT_NE(contentOf(1, 0, 64), contentOf(2, 0, 64));
  EXPECT_NE(contentOf(1, 0, 64), contentOf(1, 64, 64));
  // Far offsets work without generating what lies before them.
  EXPECT_EQ(contentOf(1, (uint64_t{1} << 40) + 3, 5).size(), 5u);
}

TEST(Content, Md5OfMatchesDigestOfTheBytes) {
  // 262144 is 256 KiB, so the next size puts one byte beyond that power of two.
  for (const uint64_t size : {0u, 1u, 100u, 262144u, 262145u, 1000000u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(toHex(md5Of(4, size)), md5Hex(contentOf(4, 0, size)));
  }
}

}  // namespace
}  // namespace zebnet::httpd
