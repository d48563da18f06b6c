// The simple and the wide blocks become the one extended block the start reads.
#include "api/block_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zebnet.h"

namespace {

using zebnet::api::convertDownParam;
using zebnet::api::convertWide;

// Converts host blocks and compares the DownParamEx that comes out with what went in.
// convertDownParam writes into a block the test owns, while convertWide hands its result to a
// callback, so the wide cases pass capture together with a Captured as its context. capture copies
// the texts while the call is still running, and the assertions read those copies afterwards.
// wideBlock supplies a filled input whose size a case picks, and the case then replaces the
// strings it is about.
TEST(ConvertDownParam, CopiesEveryFieldAndFillsTheDefaults) {
  DownParam in;
  HttpInitDownPara(&in);
  in.filePath = "/tmp/f.bin";
  in.urls = "http://127.0.0.1/f";
  in.connections = 7;
  in.expectedLength = 123456789012ull;
  in.verifyMd5 = 1;
  for (int i = 0; i < 16; ++i) in.expectedMd5[i] = static_cast<uint8_t>(i * 3);
  in.resume = 1;
  std::strcpy(in.tag, "tag-1");
  in.userData = 0xDEADBEEF;
  DownParamEx out;
  // Filled with a non-zero pattern so that a field the conversion forgets to set fails the null
  // and zero checks below instead of passing by luck.
  std::memset(&out, 0xEE, sizeof out);
  convertDownParam(in, out);
  EXPECT_EQ(out.size, 80);
  // These are char pointers, so the addresses are compared, not the text: the converted block
  // borrows the host's strings and is good only as long as they are.
  EXPECT_EQ(out.filePath, in.filePath);
  EXPECT_EQ(out.urls, in.urls);
  EXPECT_EQ(out.connections, 7u);
  EXPECT_EQ(out.expectedLength, 123456789012ull);
  EXPECT_EQ(out.verifyMd5, 1u);
  EXPECT_EQ(std::memcmp(out.expectedMd5, in.expectedMd5, 16), 0);
  EXPECT_EQ(out.resume, 1u);
  EXPECT_EQ(out.tag, in.tag);  // points into the host's block
  EXPECT_EQ(out.userData, 0xDEADBEEFu);
  EXPECT_EQ(out.userAgent, nullptr);
  EXPECT_EQ(out.headers, nullptr);
  EXPECT_EQ(out.retryLimit, 0u);
  EXPECT_EQ(out.ownerWindow, nullptr);
  EXPECT_EQ(out.flags, 0u);
  EXPECT_EQ(out.options, nullptr);
}

// What the start received.
struct Captured {
  DownParamEx block{};
  std::string filePath, urls, tag, userAgent, headers;
  // An empty string and a null pointer would both leave the std::string empty; these flags tell
  // them apart.
  bool hadPath = false, hadUrls = false, hadTag = false, hadAgent = false, hadHeaders = false;
  // Kept apart because a WidePath can be passed whose utf8 is null, as happens for a path with a
  // lone surrogate.
  bool hadWidePath = false, pathValid = false;
  std::string utf8Path;
};

// Stands in for the start. Texts are copied here because the block's pointers are not relied on
// once convertWide has returned; the 1 is what the tests expect convertWide to give back.
int32_t capture(void* context, const DownParamEx* block, const zebnet::WidePath* widePath) {
  auto* c = static_cast<Captured*>(context);
  c->block = *block;
  auto take = [](const char* s, std::string& out, bool& had) {
    had = s != nullptr;
    if (s != nullptr) out = s;
  };
  take(block->filePath, c->filePath, c->hadPath);
  take(block->urls, c->urls, c->hadUrls);
  take(block->tag, c->tag, c->hadTag);
  take(block->userAgent, c->userAgent, c->hadAgent);
  take(block->headers, c->headers, c->hadHeaders);
  c->hadWidePath = widePath != nullptr;
  c->pathValid = c->hadWidePath && widePath->utf8 != nullptr;
  if (c->pathValid) c->utf8Path = widePath->utf8;
  return 1;
}

// Every optional field is filled whatever the size says, so a conversion that reads past the
// stated size shows up in the result. The tag, userAgent and headers stay null unless a case sets
// them.
DownParamExW wideBlock(uint16_t size) {
  DownParamExW w{};
  w.size = size;
  w.filePath = u"/tmp/x.bin";
  w.urls = u"http://127.0.0.1/x";
  w.connections = 3;
  w.expectedLength = 42;
  w.verifyMd5 = 1;
  // Only the last digest byte is set, so a copy that stops short is noticed.
  w.expectedMd5[15] = 9;
  w.resume = 1;
  w.userData = 5;
  w.retryLimit = 3;
  w.ownerWindow = reinterpret_cast<void*>(uintptr_t{0x1234});
  w.flags = ZN_FLAG_TAIL_SHARING;  // the reserved bytes of sizes below 88
  return w;
}

// Stands where a version-96 block keeps its options pointer.
const ZnOptions kHostOptions{sizeof(ZnOptions), 0, 1000, 0, 0, 0, 0, {}, 0, nullptr, nullptr};

TEST(ConvertWide, SizeDecidesRetryLimitOwnerWindowFlagsAndOptions) {
  struct Case {
    uint16_t size;
    uint32_t retryLimit;
    bool ownerCopied;
    bool flagsRead;
    bool optionsRead;
  };
  // Sizes 72, 80, 88 and 96 each add to what is read: the retry limit, then the owner window, the
  // flags and the options. Any other size listed, even a larger one such as 104, yields none of
  // these, yet the call still succeeds and the common fields still arrive.
  constexpr Case kCases[] = {{72, 3, false, false, false}, {80, 3, true, false, false},
                             {88, 3, true, true, false},   {96, 3, true, true, true},
                             {64, 0, false, false, false}, {100, 0, false, false, false},
                             {0, 0, false, false, false},  {104, 0, false, false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    Captured got;
    DownParamExW w = wideBlock(c.size);
    // Set for all sizes, so the rows below 96 prove the pointer is ignored there.
    w.options = &kHostOptions;
    EXPECT_EQ(convertWide(w, capture, &got), 1);
    // Always a full block, whatever the host said; the host's version when it
    // carries flags or options.
    EXPECT_EQ(got.block.size, c.optionsRead ? 96 : c.flagsRead ? 88 : 80);
    EXPECT_EQ(got.block.flags, c.flagsRead ? ZN_FLAG_TAIL_SHARING : 0u);
    EXPECT_EQ(got.block.options, c.optionsRead ? &kHostOptions : nullptr);
    EXPECT_EQ(got.block.retryLimit, c.retryLimit);
    EXPECT_EQ(got.block.ownerWindow, c.ownerCopied ? w.ownerWindow : nullptr);
    EXPECT_EQ(got.block.connections, 3u);
    EXPECT_EQ(got.block.expectedLength, 42u);
    EXPECT_EQ(got.block.verifyMd5, 1u);
    EXPECT_EQ(got.block.expectedMd5[15], 9);
    EXPECT_EQ(got.block.resume, 1u);
    EXPECT_EQ(got.block.userData, 5u);
  }
}

TEST(ConvertWide, NullStringsStayNullAndTextRoundTripsThroughGbk) {
  DownParamExW w = wideBlock(80);
  w.filePath = u"\u4e0b\u8f7d.bin";  // 下载.bin
  w.tag = u"\u6807\u7b7e";           // 标签
  w.userAgent = nullptr;
  w.headers = nullptr;
  Captured got;
  ASSERT_EQ(convertWide(w, capture, &got), 1);
  // Two GBK bytes for each Chinese character, against three in the UTF-8 form checked below.
  EXPECT_EQ(got.filePath, "\xCF\xC2\xD4\xD8.bin");
  EXPECT_EQ(got.tag, "\xB1\xEA\xC7\xA9");
  EXPECT_EQ(got.urls, "http://127.0.0.1/x");
  EXPECT_FALSE(got.hadAgent);
  EXPECT_FALSE(got.hadHeaders);
  ASSERT_TRUE(got.pathValid);
  EXPECT_EQ(got.utf8Path, "\xE4\xB8\x8B\xE8\xBD\xBD.bin");
}

// The path goes to the start twice: in GBK with '?' for what GBK has not
// (the messages and the bound), and exactly in UTF-8 (the file's name).
TEST(ConvertWide, PathKeepsItsExactUtf8FormBesideTheGbkOne) {
  struct Case {
    const char16_t* path;
    const char* gbk;
    const char* utf8;
  };
  const Case kCases[] = {
      {u"/tmp/\u0645\u0644\u0641.bin", "/tmp/???.bin",
       "/tmp/\xD9\x85\xD9\x84\xD9\x81.bin"},                                // Arabic
      {u"/tmp/\U0001F600.bin", "/tmp/?.bin", "/tmp/\xF0\x9F\x98\x80.bin"},  // emoji
      {u"/tmp/\u4e2d.bin", "/tmp/\xD6\xD0.bin", "/tmp/\xE4\xB8\xAD.bin"},   // GBK has it
      {u"/tmp/x.bin", "/tmp/x.bin", "/tmp/x.bin"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.utf8);
    DownParamExW w = wideBlock(80);
    w.filePath = c.path;
    w.tag = u"t\U0001F600";
    Captured got;
    ASSERT_EQ(convertWide(w, capture, &got), 1);
    EXPECT_EQ(got.filePath, c.gbk);
    ASSERT_TRUE(got.pathValid);
    EXPECT_EQ(got.utf8Path, c.utf8);
    EXPECT_EQ(got.tag, "t?");
  }
}

TEST(ConvertWide, LoneSurrogateInThePathLeavesItNoUtf8Form) {
  // The three ways to be unpaired: a high half at the end, a high half before ordinary text, and a
  // low half with no high half ahead of it.
  const char16_t high[] = {u'/', u'a', 0xD800, 0};
  const char16_t highThenText[] = {u'a', 0xD800, u'b', 0};
  const char16_t low[] = {u'a', 0xDC00, u'b', 0};
  for (const char16_t* path : {high, highThenText, low}) {
    DownParamExW w = wideBlock(80);
    w.filePath = path;
    Captured got;
    ASSERT_EQ(convertWide(w, capture, &got), 1);
    // The WidePath is still handed over, with a null utf8, so the start can tell a path without an
    // exact form from no wide path at all.
    EXPECT_TRUE(got.hadWidePath);
    EXPECT_FALSE(got.pathValid);
    EXPECT_NE(got.filePath.find('?'), std::string::npos);  // the messages' form
  }
}

TEST(ConvertWide, UnpairedSurrogateAndHugeStringsConvertSafely) {
  std::u16string huge(1 << 20, u'a');  // far beyond the stack budget
  const char16_t lone[] = {u'a', static_cast<char16_t>(0xD800), u'b', 0};
  DownParamExW w = wideBlock(80);
  w.urls = huge.c_str();
  w.headers = lone;
  Captured got;
  ASSERT_EQ(convertWide(w, capture, &got), 1);
  // Each 'a' is one byte in GBK, so the 1048576 units must give as many bytes; a cut text would be
  // shorter.
  EXPECT_EQ(got.urls.size(), huge.size());
  ASSERT_TRUE(got.hadHeaders);
  // Only the neighbours of the lone surrogate are pinned down, not what replaces it.
  EXPECT_EQ(got.headers.front(), 'a');
  EXPECT_EQ(got.headers.back(), 'b');
}

}  // namespace
