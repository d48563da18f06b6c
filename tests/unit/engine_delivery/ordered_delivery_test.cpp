// Ordered delivery as pure logic: bytes arriving out of order, twice, below
// the prefix or beyond it reach the sink once and in order; the window's room
// and holds; a cut; the sink's stop; the digest of what was delivered.
#include "engine/ordered_delivery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zebnet::engine {
namespace {

struct Seen {
  std::string bytes;
  uint64_t calls = 0;
  uint64_t stopAt = UINT64_MAX;  // answer 1 once this much has come
};

int32_t ZN_CALLBACK collect(void* user, const uint8_t* data, size_t n) {
  auto* seen = static_cast<Seen*>(user);
  seen->bytes.append(reinterpret_cast<const char*>(data), n);
  ++seen->calls;
  return seen->bytes.size() >= seen->stopAt ? 1 : 0;
}

std::string fileOf(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

struct Piece {
  uint64_t from, to;
};

TEST(OrderedDelivery, EveryByteOnceInOrder) {
  const std::string file = fileOf(100);
  struct Case {
    const char* name;
    std::vector<Piece> pieces;  // arrival order; together they cover the file
  };
  const Case kCases[] = {
      {"in order", {{0, 40}, {40, 100}}},
      {"reversed", {{80, 100}, {60, 80}, {20, 60}, {0, 20}}},
      {"overlapping ahead", {{50, 90}, {30, 70}, {60, 100}, {0, 35}}},
      {"again below the prefix", {{0, 50}, {10, 30}, {0, 50}, {40, 100}}},
      {"one covering many", {{10, 20}, {30, 40}, {50, 60}, {5, 95}, {0, 7}, {90, 100}}},
      {"straddling the prefix", {{0, 30}, {20, 70}, {60, 100}}},
      {"single bytes", {{3, 4}, {1, 2}, {2, 3}, {0, 1}, {4, 100}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    OrderedDelivery d;
    d.begin(&collect, &seen, 1 << 20, false, std::nullopt);
    for (const Piece& p : c.pieces) {
      ASSERT_TRUE(d.accept(p.from, std::span<const char>(file.data() + p.from, p.to - p.from)));
    }
    EXPECT_EQ(seen.bytes, file);
    EXPECT_EQ(d.delivered(), file.size());
    EXPECT_EQ(d.waitingBytes(), 0u);
  }
}

TEST(OrderedDelivery, WaitingBytesNeverCountTwice) {
  const std::string file = fileOf(64);
  Seen seen;
  OrderedDelivery d;
  d.begin(&collect, &seen, 1 << 20, false, std::nullopt);
  ASSERT_TRUE(d.accept(10, std::span<const char>(file.data() + 10, 20)));
  ASSERT_TRUE(d.accept(15, std::span<const char>(file.data() + 15, 30)));
  EXPECT_EQ(d.waitingBytes(), 35u);  // [10, 45)
  ASSERT_TRUE(d.accept(0, std::span<const char>(file.data(), 12)));
  EXPECT_EQ(d.delivered(), 45u);
  EXPECT_EQ(d.waitingBytes(), 0u);
  EXPECT_EQ(seen.bytes, file.substr(0, 45));
}

TEST(OrderedDelivery, WindowRoomHoldsAndRelease) {
  const std::string file = fileOf(4 << 20);
  Seen seen;
  OrderedDelivery d;
  constexpr uint64_t kWindow = 2 << 20;
  d.begin(&collect, &seen, kWindow, false, std::nullopt);
  EXPECT_EQ(d.room(0), kWindow);
  EXPECT_EQ(d.room(kWindow - 1), 1u);
  EXPECT_EQ(d.room(kWindow), 0u);
  EXPECT_EQ(d.room(kWindow + 5), 0u);
  d.hold(3, 77, kWindow);
  EXPECT_TRUE(d.paced(3, 77));
  EXPECT_FALSE(d.paced(3, 78));
  EXPECT_FALSE(d.paced(2, 77));
  uint64_t ids[OrderedDelivery::kSlots] = {};
  ids[3] = 77;
  EXPECT_EQ(d.release(ids), 0u);  // no room yet
  // A little room is not yet worth a read.
  ASSERT_TRUE(d.accept(0, std::span<const char>(file.data(), 1000)));
  EXPECT_EQ(d.release(ids), 0u);
  ASSERT_TRUE(d.accept(1000, std::span<const char>(file.data() + 1000, 1 << 20)));
  EXPECT_EQ(d.release(ids), 1u << 3);
  EXPECT_EQ(d.release(ids), 0u);  // released once
  // A held slot whose request has changed is let go without a wake.
  d.hold(5, 9, d.windowEnd());
  ids[5] = 10;
  ASSERT_TRUE(d.accept(d.delivered(), std::span<const char>(file.data() + d.delivered(), 1 << 20)));
  EXPECT_EQ(d.release(ids), 0u);
  ids[5] = 9;
  EXPECT_EQ(d.release(ids), 0u);
}

TEST(OrderedDelivery, WithoutASinkNothingIsBounded) {
  OrderedDelivery d;
  d.begin(nullptr, nullptr, 0, true, std::nullopt);
  EXPECT_FALSE(d.active());
  EXPECT_EQ(d.room(123456789), OrderedDelivery::kUnbounded);
  const char byte = 'x';
  EXPECT_TRUE(d.accept(5, std::span<const char>(&byte, 1)));
  EXPECT_EQ(d.delivered(), 0u);
  EXPECT_EQ(d.waitingBytes(), 0u);
}

TEST(OrderedDelivery, ACutDropsWhatWaitsBeyondIt) {
  const std::string file = fileOf(100);
  Seen seen;
  OrderedDelivery d;
  d.begin(&collect, &seen, 1 << 20, false, std::nullopt);
  ASSERT_TRUE(d.accept(20, std::span<const char>(file.data() + 20, 30)));  // [20, 50)
  ASSERT_TRUE(d.accept(60, std::span<const char>(file.data() + 60, 10)));  // [60, 70)
  d.dropFrom(40);
  EXPECT_EQ(d.waitingBytes(), 20u);
  ASSERT_TRUE(d.accept(0, std::span<const char>(file.data(), 100)));
  EXPECT_EQ(seen.bytes, file);
}

TEST(OrderedDelivery, TheSinksStopIsFinal) {
  const std::string file = fileOf(100);
  Seen seen;
  seen.stopAt = 30;
  OrderedDelivery d;
  d.begin(&collect, &seen, 1 << 20, false, std::nullopt);
  ASSERT_TRUE(d.accept(40, std::span<const char>(file.data() + 40, 20)));
  EXPECT_FALSE(d.accept(0, std::span<const char>(file.data(), 40)));
  EXPECT_EQ(seen.bytes, file.substr(0, 40));
  const uint64_t calls = seen.calls;
  EXPECT_FALSE(d.accept(40, std::span<const char>(file.data() + 40, 60)));
  EXPECT_EQ(seen.calls, calls);
  EXPECT_EQ(d.delivered(), 40u);
}

TEST(OrderedDelivery, DigestOfTheBytesDelivered) {
  const std::string file = fileOf(5000);
  Seen seen;
  OrderedDelivery d;
  d.begin(&collect, &seen, 1 << 20, true, DigestKind::kSha256);
  ASSERT_TRUE(d.accept(3000, std::span<const char>(file.data() + 3000, 2000)));
  ASSERT_TRUE(d.accept(0, std::span<const char>(file.data(), 3500)));
  const RunningDigest::Result r = d.finishDigests();
  ASSERT_TRUE(r.md5Ok);
  ASSERT_TRUE(r.digestOk);
  Digest md5(DigestKind::kMd5);
  md5.update(file.data(), static_cast<uint32_t>(file.size()));
  uint8_t want[kMaxDigestLength] = {};
  ASSERT_TRUE(md5.final(want));
  EXPECT_EQ(std::memcmp(r.md5, want, 16), 0);
  Digest sha(DigestKind::kSha256);
  sha.update(file.data(), static_cast<uint32_t>(file.size()));
  ASSERT_TRUE(sha.final(want));
  EXPECT_EQ(std::memcmp(r.digest, want, 32), 0);
}

}  // namespace
}  // namespace zebnet::engine
