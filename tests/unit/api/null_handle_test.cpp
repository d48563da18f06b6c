// Every export answers a null handle with its fixed value and touches nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "zebnet.h"

namespace {

// The output variables start with recognisable values, so a call that writes through its pointers
// despite the null handle is noticed.
TEST(NullHandle, EveryExportReturnsItsFixedValue) {
  int32_t error = 1234;
  const char* text = "untouched";
  const char16_t* wtext = u"untouched";
  EXPECT_EQ(HttpDownload(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(HttpDownloadExA(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(HttpDownloadExW(nullptr, nullptr, nullptr), 0);
  // Nothing is compared for these four calls: they pass by returning, which for HttpWait also
  // means not blocking.
  HttpCancel(nullptr);
  HttpWait(nullptr);
  HttpResetAll(nullptr);
  HttpDeleteDownloadObj(nullptr);
  // A new object reports 4 as well, so the state alone does not tell a null handle from an idle
  // one.
  EXPECT_EQ(HttpGetState(nullptr, &error, &text), 4u);
  EXPECT_EQ(HttpGetStateA(nullptr, &error, &text), 4u);
  EXPECT_EQ(HttpGetStateW(nullptr, &error, &wtext), 4u);
  EXPECT_EQ(error, 1234);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(HttpGetLastError(nullptr, &text), 0);
  EXPECT_EQ(HttpGetLastErrorA(nullptr, &text), 0);
  EXPECT_EQ(HttpGetLastErrorW(nullptr, &wtext), 0);
  EXPECT_STREQ(text, "untouched");
  // EXPECT_STREQ has no form for char16_t, hence the comparison as strings.
  EXPECT_EQ(std::u16string(wtext), u"untouched");
  uint32_t average = 77;
  const uint32_t* cur = nullptr;
  const uint32_t* win = nullptr;
  EXPECT_EQ(HttpGetConnectState(nullptr, &average, &cur, &win), 0u);
  EXPECT_EQ(average, 77u);
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(HttpGetContentLength(nullptr), 0u);
  EXPECT_EQ(HttpGetReceivedLength(nullptr), 0u);
  EXPECT_EQ(HttpGetResumedLength(nullptr), 0u);
  EXPECT_EQ(HttpGetCurrentSpeed(nullptr), 0u);
  uint8_t md5[16];
  std::memset(md5, 0x5A, sizeof md5);
  EXPECT_EQ(HttpGetMD5(nullptr, md5), 0u);
  EXPECT_EQ(md5[0], 0x5A);
}

// Unlike the other outputs, the peer array is written even for a null handle: the first 4 of the 6
// entries are reset and the capacity stays 4.
TEST(NullHandle, GetAllPeerPreparesTheArrayFirst) {
  PeerInfo peers[6];
  std::memset(peers, 0xCD, sizeof peers);
  uint32_t capacity = 4;
  EXPECT_EQ(HttpGetAllPeer(nullptr, peers, &capacity), 0u);
  EXPECT_EQ(capacity, 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(peers[i].error, 10057u);
    EXPECT_EQ(peers[i].length, 0);
    for (uint8_t b : peers[i].address) EXPECT_EQ(b, 0);
  }
  EXPECT_EQ(peers[4].error, 0xCDCDCDCDu);  // beyond the capacity: untouched
}

TEST(InitDownPara, ZeroesTheWholeBlockAndReturnsZero) {
  DownParam p;
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_EQ(HttpInitDownPara(&p), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
  // Checks raw bytes, so padding between fields must be zero too, and stops at the first byte that
  // is not.
  for (size_t i = 0; i < sizeof p; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(NewObject, ReportsIdleWithNoError) {
  DownloadHandle h = HttpCreateDownloadObj();
  ASSERT_NE(h, nullptr);
  // Starts at a value other than 0, so the 0 below must have been written by the call.
  int32_t error = 99;
  const char* text = nullptr;
  EXPECT_EQ(HttpGetState(h, &error, &text), 4u);
  EXPECT_EQ(error, 0);
  // The text is there even when there is no error, so a host can print it without a check.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(HttpGetLastError(h, &text), 0);
  uint8_t md5[16] = {};
  EXPECT_EQ(HttpGetMD5(h, md5), 0u);
  PeerInfo peers[10];
  uint32_t capacity = 10;
  // The 1 together with a capacity of 0 means an answer with no records; a null handle gives 0 and
  // leaves the capacity alone.
  EXPECT_EQ(HttpGetAllPeer(h, peers, &capacity), 1u);
  EXPECT_EQ(capacity, 0u);  // no job yet: no server records
  HttpWait(h);              // never ran a job: returns at once
  HttpDeleteDownloadObj(h);
}

}  // namespace
