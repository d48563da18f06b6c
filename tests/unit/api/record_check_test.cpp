// HttpCheckResumeRecord: the answer for each kind of file a host may point
// it at, and that asking changes nothing (no file made, no byte or time of
// the file changed, no lock taken, also beside a job that holds the file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"
#include "resume/record_reading.h"
#include "resume/trailer.h"
#include "support/resume_fixture.h"
#include "zebnet.h"

namespace zebnet::testing {
namespace {

using resume::RecordEntry;

constexpr uint64_t kSize = 64 << 10;

// A partial file of kSize bytes as a job leaves it: three segments, the
// first finished, the others 1000 and 0 bytes in; 16384 + 1000 present.
Bytes partialFile(const char* tag) {
  Bytes file = patternBytes(kSize);
  const RecordEntry entries[3] = {
      {0, 16384, 16384, -1}, {16384, 32768, 17384, -1}, {32768, kSize, 32768, -1}};
  uint8_t* table = file.data() + kSize - resume::recordBytes(3);
  resume::encodeTable(entries, 3, table);
  resume::encodeTrailer(resume::makeTrailer(table, 3, kSize, tag),
                        file.data() + kSize - resume::kTrailerSize);
  return file;
}

ZnRecordFacts check(const std::string& path, const char* tag) {
  ZnRecordFacts facts{};
  facts.size = sizeof facts;
  EXPECT_EQ(HttpCheckResumeRecord(path.c_str(), tag, &facts), 1u);
  EXPECT_EQ(facts.size, sizeof facts);
  return facts;
}

TEST(CheckResumeRecord, AUsableRecordSaysHowMuchIsPresent) {
  TempDir dir;
  const std::string path = dir.file("part.bin");
  writeBytes(path, partialFile("tag"));
  const ZnRecordFacts facts = check(path, "tag");
  EXPECT_EQ(facts.answer, ZN_RECORD_USABLE);
  EXPECT_EQ(facts.error, 0);
  EXPECT_EQ(facts.segments, 3u);
  EXPECT_EQ(facts.fileLength, kSize);
  EXPECT_EQ(facts.presentLength, 16384u + 1000u);
}

TEST(CheckResumeRecord, EachDocumentedAnswer) {
  TempDir dir;
  Bytes damaged = partialFile("tag");
  damaged[kSize - resume::recordBytes(3) + 24] ^= 1;  // an owner field: only the digest sees it
  Bytes longer = partialFile("tag");                  // a record that says the file is longer
  longer[kSize - resume::kTrailerSize + resume::kOffLength] += 1;
  writeBytes(dir.file("short"), patternBytes(8191));
  writeBytes(dir.file("plain"), patternBytes(kSize));
  writeBytes(dir.file("other"), partialFile("other"));
  writeBytes(dir.file("damaged"), damaged);
  writeBytes(dir.file("longer"), longer);
  writeBytes(dir.file("empty-tag"), partialFile(""));
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  struct Expectation {
    std::string path;
    const char* tag;
    int32_t answer;
    uint64_t fileLength;
    int32_t error;
  };
  const std::vector<Expectation> cases = {
      {dir.file("missing"), "tag", ZN_RECORD_NO_FILE, 0, 0},
      {dir.file("short"), "tag", ZN_RECORD_TOO_SHORT, 8191, 0},
      {dir.file("plain"), "tag", ZN_RECORD_NONE, kSize, 0},
      {dir.file("other"), "tag", ZN_RECORD_OTHER_TAG, kSize, 0},
      {dir.file("other"), nullptr, ZN_RECORD_OTHER_TAG, kSize, 0},
      {dir.file("damaged"), "tag", ZN_RECORD_DAMAGED, kSize, 0},
      {dir.file("longer"), "tag", ZN_RECORD_DAMAGED, kSize, 0},
      {dir.file("empty-tag"), nullptr, ZN_RECORD_USABLE, kSize, 0},
      {dir.file("empty-tag"), "", ZN_RECORD_USABLE, kSize, 0},
      {dir.file("folder"), "tag", ZN_RECORD_NOT_A_FILE, 0, 0},
      {dir.file("missing/inside"), "tag", ZN_RECORD_NO_FILE, 0, 0},
      {dir.file("plain/inside"), "tag", ZN_RECORD_UNREADABLE, 0, ENOTDIR},
      {"\x81", "tag", ZN_RECORD_UNREADABLE, 0, EILSEQ},  // a lead byte alone: no GBK
      {"/" + std::string(260, 'a'), "tag", ZN_RECORD_UNREADABLE, 0, ENAMETOOLONG},
  };
  for (const Expectation& c : cases) {
    const ZnRecordFacts facts = check(c.path, c.tag);
    EXPECT_EQ(facts.answer, c.answer) << c.path;
    EXPECT_EQ(facts.fileLength, c.fileLength) << c.path;
    EXPECT_EQ(facts.error, c.error) << c.path;
    if (facts.answer != ZN_RECORD_USABLE) {
      EXPECT_EQ(facts.segments, 0u) << c.path;
      EXPECT_EQ(facts.presentLength, 0u) << c.path;
    }
  }
  // Asking created nothing.
  EXPECT_NE(::access(dir.file("missing").c_str(), F_OK), 0);
}

TEST(CheckResumeRecord, LeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file("part.bin");
  const Bytes bytes = partialFile("tag");
  writeBytes(path, bytes);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ::usleep(20 * 1000);  // a change would show in the times' nanoseconds
  for (const char* tag : {"tag", "other"}) EXPECT_NE(check(path, tag).answer, ZN_RECORD_DAMAGED);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(readBytes(path), bytes);
}

TEST(CheckResumeRecord, AnswersWhileAJobHoldsTheFile) {
  TempDir dir;
  const std::string path = dir.file("part.bin");
  writeBytes(path, partialFile("tag"));
  // Opened as a job opens its target, with the job's exclusive lock.
  const auto held = platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways);
  ASSERT_TRUE(held);
  const ZnRecordFacts facts = check(path, "tag");
  EXPECT_EQ(facts.answer, ZN_RECORD_USABLE);
  EXPECT_EQ(facts.presentLength, 16384u + 1000u);
  // The job's lock is still its own: a second job is still kept out.
  EXPECT_FALSE(platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways));
  EXPECT_EQ(platform::GetLastError(), static_cast<uint32_t>(EWOULDBLOCK));
}

TEST(CheckResumeRecord, FillsWhatTheHostsSizeCovers) {
  TempDir dir;
  const std::string path = dir.file("part.bin");
  writeBytes(path, partialFile("tag"));
  // An older header's struct ends inside fileLength: only whole fields are
  // filled, the rest of its size is zeroed, nothing beyond it is touched.
  unsigned char block[sizeof(ZnRecordFacts) + 8];
  std::memset(block, 0xAB, sizeof block);
  ZnRecordFacts* facts = reinterpret_cast<ZnRecordFacts*>(block);
  facts->size = 20;
  ASSERT_EQ(HttpCheckResumeRecord(path.c_str(), "tag", facts), 1u);
  EXPECT_EQ(facts->size, 20u);
  EXPECT_EQ(facts->answer, ZN_RECORD_USABLE);
  EXPECT_EQ(facts->segments, 3u);
  for (size_t i = 16; i < 20; ++i) EXPECT_EQ(block[i], 0) << i;
  for (size_t i = 20; i < sizeof block; ++i) EXPECT_EQ(block[i], 0xAB) << i;
  // A newer header's longer struct gets zeros past the fields known here.
  std::memset(block, 0xAB, sizeof block);
  facts->size = sizeof block;
  ASSERT_EQ(HttpCheckResumeRecord(path.c_str(), "tag", facts), 1u);
  EXPECT_EQ(facts->presentLength, 16384u + 1000u);
  for (size_t i = sizeof(ZnRecordFacts); i < sizeof block; ++i) EXPECT_EQ(block[i], 0) << i;
}

TEST(CheckResumeRecord, RefusesWhatItCannotFill) {
  TempDir dir;
  const std::string path = dir.file("part.bin");
  writeBytes(path, partialFile("tag"));
  ZnRecordFacts facts{};
  EXPECT_EQ(HttpCheckResumeRecord(nullptr, "tag", &facts), 0u);
  EXPECT_EQ(HttpCheckResumeRecord(path.c_str(), "tag", nullptr), 0u);
  std::memset(&facts, 0xAB, sizeof facts);
  facts.size = 7;
  EXPECT_EQ(HttpCheckResumeRecord(path.c_str(), "tag", &facts), 0u);
  EXPECT_EQ(facts.size, 7u);
  EXPECT_EQ(facts.answer, static_cast<int32_t>(0xABABABABu));
}

}  // namespace
}  // namespace zebnet::testing
