// zebget asks the library whether a file holds a resume record, by path and
// through a descriptor it holds; the answers are the library's, including
// where zebget's former reader of its own judged otherwise (a damaged table
// digest).
#include "record_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "httpd/md5.h"
#include "test_env.h"

namespace zebnet::zebget {
namespace {

using cli_test::TempDir;

constexpr uint64_t kSize = 1 << 20;
constexpr size_t kEntry = 28;
constexpr size_t kTrailer = 288;

void putLe(std::string& bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A file of `size` bytes ending with an n-entry record for `tag`, as the
// library writes it (README, "Resume").
std::string recordFile(uint64_t size, uint32_t n, const std::string& tag) {
  std::string file(size, 'x');
  const size_t table = size - kTrailer - n * kEntry;
  const uint64_t step = size / n;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t start = step * i;
    putLe(file, table + i * kEntry, start, 8);
    putLe(file, table + i * kEntry + 8, i + 1 == n ? size : step * (i + 1), 8);
    putLe(file, table + i * kEntry + 16, start + 100, 8);
    putLe(file, table + i * kEntry + 24, 0xFFFFFFFFu, 4);
  }
  const size_t trailer = size - kTrailer;
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(trailer), file.end(), '\0');
  putLe(file, trailer, n, 4);
  putLe(file, trailer + 4, size, 8);
  file.replace(trailer + 12, tag.size(), tag);
  httpd::Md5 md5;
  md5.update(reinterpret_cast<const uint8_t*>(file.data() + table), n * kEntry);
  const auto digest = md5.finish();
  file.replace(trailer + 268, 16, reinterpret_cast<const char*>(digest.data()), 16);
  file.replace(trailer + 284, 4, "YFZL");
  return file;
}

TEST(RecordCheck, TheLibrarysAnswerByPath) {
  TempDir dir;
  const std::string good = recordFile(kSize, 5, "t");
  struct Case {
    const char* name;
    std::string bytes;
    const char* tag;
    bool usable;
    bool any;
  };
  std::string magic = good;
  magic.back() = 'X';
  std::string count = good;
  putLe(count, kSize - kTrailer, 11, 4);
  std::string gap = good;
  putLe(gap, kSize - kTrailer - 4 * kEntry, 7, 8);  // entry 1 does not start where 0 ends
  std::string finished = good;
  putLe(finished, kSize - kTrailer - kEntry + 16, kSize, 8);  // the last entry claims the record
  // Only the digest tells: zebget's reader of its own took this one.
  std::string digest = good;
  digest[kSize - kTrailer - 5 * kEntry + 24] = 0;  // entry 0's owner
  const Case cases[] = {
      {"good", good, "t", true, true},
      {"one entry", recordFile(kSize, 1, ""), "", true, true},
      {"smallest", recordFile(8192, 2, ""), "", true, true},
      {"other tag", good, "other", false, true},
      {"empty tag", good, "", false, true},
      {"too short", recordFile(8191, 2, ""), "", false, false},
      {"bad magic", magic, "t", false, false},
      {"count beyond 10", count, "t", false, false},
      {"gap", gap, "t", false, false},
      {"finished", finished, "t", false, false},
      {"damaged table digest", digest, "t", false, false},
      {"zeros", std::string(kSize, '\0'), "", false, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    cli_test::writeFile(path, c.bytes);
    EXPECT_EQ(fileHasRecord(path, c.tag), c.usable) << c.name;
    EXPECT_EQ(fileHasAnyRecord(path), c.any) << c.name;
  }
  EXPECT_FALSE(fileHasRecord(dir.file("missing"), "t"));
  EXPECT_FALSE(cli_test::fileExists(dir.file("missing")));
  EXPECT_EQ(fileRecord(dir.file("missing"), "t").answer, ZN_RECORD_NO_FILE);
  EXPECT_EQ(fileRecord(dir.file("good"), "t").presentLength, 5u * 100u);
}

TEST(RecordCheck, ThroughTheDescriptorWhateverThePathNames) {
  TempDir dir;
  // A name GBK cannot spell: the library still reaches the file.
  const std::string path = dir.file("\xF0\x9F\xA6\x93.part");
  cli_test::writeFile(path, recordFile(kSize, 3, "t"));
  EXPECT_TRUE(fileHasRecord(path, "t"));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  cli_test::writeFile(dir.file("other"), "no record");
  ASSERT_EQ(::rename(dir.file("other").c_str(), path.c_str()), 0);
  EXPECT_FALSE(fileHasRecord(path, "t"));
  EXPECT_TRUE(descriptorHasRecord(fd, "t"));
  EXPECT_FALSE(descriptorHasRecord(fd, "u"));
  EXPECT_EQ(descriptorRecord(fd, "u").answer, ZN_RECORD_OTHER_TAG);
  ::close(fd);
}

TEST(RecordCheck, AFifoAtThePathIsNoFileWithARecord) {
  TempDir dir;
  const std::string path = dir.file("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(fileHasRecord(path, "t"));  // returns at once: nobody writes the FIFO
  EXPECT_EQ(fileRecord(path, "t").answer, ZN_RECORD_NOT_A_FILE);
}

}  // namespace
}  // namespace zebnet::zebget
