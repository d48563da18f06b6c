// The target file: dispositions, the exclusive lock, position, reads,
// writes, set-end, flush, delete and the digest's read-only access.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

using FileTest = testing::TempDirTest;

// The count is checked with EXPECT because a gtest ASSERT can't be used in a function that returns
// a value. It is checked only after a success, and callers assert the returned result themselves.
bool writeText(File& file, const std::string& text) {
  uint32_t done = 0;
  const bool ok = file.WriteFile(text.data(), static_cast<uint32_t>(text.size()), &done);
  if (ok) {
    EXPECT_EQ(done, text.size());
  }
  return ok;
}

struct DispositionCase {
  const char* name;
  Disposition how;
  bool existing;          // whether the file is there before the open
  const char* afterOpen;  // its content right after the open
};

constexpr DispositionCase kDispositionCases[] = {
    {"create always, new", Disposition::kCreateAlways, false, ""},
    {"create always, existing is emptied", Disposition::kCreateAlways, true, ""},
    {"open always, new", Disposition::kOpenAlways, false, ""},
    {"open always, existing keeps its content", Disposition::kOpenAlways, true, "old content"},
};

TEST_F(FileTest, DispositionsCreateOrEmptyOrKeep) {
  int n = 0;
  for (const DispositionCase& c : kDispositionCases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own name, target0 to target3, so a "new" row can't meet a file left by an
    // earlier one.
    const std::string p = path("target" + std::to_string(n++));
    if (c.existing) writeAll(p, "old content");
    auto file = File::CreateFileA(p.c_str(), c.how);
    ASSERT_NE(file, nullptr) << std::strerror(static_cast<int>(GetLastError()));
    // The content is read through a separate stdio open while the file is still held; the lock
    // does not keep such readers out.
    EXPECT_EQ(readAll(p), c.afterOpen);
    EXPECT_TRUE(std::filesystem::exists(p));
    EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::owner_write);
    // Starting from 99 shows that the call really stores the position, as an untouched variable
    // would fail the check for 0.
    uint64_t pos = 99;
    // Moving by 0 from the current position is how the tests ask where the file stands.
    ASSERT_TRUE(file->SetFilePointerEx(0, kFileCurrent, &pos));
    EXPECT_EQ(pos, 0u) << "a fresh open starts at the beginning";
  }
}

TEST_F(FileTest, SecondOpenOfALockedFileFailsWithWouldBlock) {
  const std::string p = path("shared.bin");
  auto first = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(writeText(*first, "first job's data"));

  // Both dispositions must lose. The create-always one matters most: it empties an existing file,
  // so the lock has to be won before anything is cut, or a refused open would destroy the holder's
  // data.
  constexpr Disposition kLosers[] = {Disposition::kCreateAlways, Disposition::kOpenAlways};
  for (const Disposition how : kLosers) {
    SCOPED_TRACE(static_cast<int>(how));
    SetLastError(0);
    EXPECT_EQ(File::CreateFileA(p.c_str(), how), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EWOULDBLOCK));
    EXPECT_EQ(readAll(p), "first job's data") << "the loser must not empty the winner's file";
  }

  first.reset();  // closing releases the lock
  // Opened with open-always because create-always would empty the file and hide whether the first
  // job's data survived.
  auto next = File::CreateFileA(p.c_str(), Disposition::kOpenAlways);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(readAll(p), "first job's data");
}

TEST_F(FileTest, WriteReadAndPosition) {
  const std::string p = path("rw.bin");
  auto file = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(writeText(*file, "0123456789"));

  struct SeekCase {
    int64_t distance;
    int method;
    uint64_t expected;
  };
  // The rows run in order on one file of 10 bytes, and the relative ones start where the row
  // before ended: 3, then 3 + 2 = 5, then 10 - 1 = 9, then 9 - 4 = 5. Reordering them changes the
  // expected values.
  constexpr SeekCase kSeeks[] = {
      {3, kFileBegin, 3}, {2, kFileCurrent, 5}, {-1, kFileEnd, 9}, {-4, kFileCurrent, 5}};
  for (const SeekCase& s : kSeeks) {
    SCOPED_TRACE(s.expected);
    uint64_t pos = 0;
    ASSERT_TRUE(file->SetFilePointerEx(s.distance, s.method, &pos));
    EXPECT_EQ(pos, s.expected);
  }
  // The new position is optional; null is passed where the caller doesn't need it.
  ASSERT_TRUE(file->SetFilePointerEx(4, kFileBegin, nullptr));
  char buf[16] = {};
  uint32_t done = 0;
  // The reads follow on from one another: 4 bytes from position 4 leave it at 8, the next asks for
  // 16 and gets the last 2, and the one after that succeeds with 0. The end of the file is a
  // success with no bytes, not a failure.
  ASSERT_TRUE(file->ReadFile(buf, 4, &done));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buf, done), "4567");
  ASSERT_TRUE(file->ReadFile(buf, sizeof buf, &done));
  EXPECT_EQ(std::string(buf, done), "89") << "a read near the end returns what is left";
  ASSERT_TRUE(file->ReadFile(buf, sizeof buf, &done));
  EXPECT_EQ(done, 0u) << "0 at the end";

  // Writing at a position overwrites in place.
  ASSERT_TRUE(file->SetFilePointerEx(2, kFileBegin, nullptr));
  ASSERT_TRUE(writeText(*file, "ab"));
  // Two bytes replaced at position 2 and the length is still 10.
  EXPECT_EQ(readAll(p), "01ab456789");
  EXPECT_TRUE(file->FlushData());
}

TEST_F(FileTest, BadSeeksFailWithEinval) {
  auto file = File::CreateFileA(path("seek.bin").c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  SetLastError(0);
  EXPECT_FALSE(file->SetFilePointerEx(-1, kFileBegin, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EINVAL));
  // The code is cleared again so that EINVAL from the first bad seek can't stand in for the
  // second.
  SetLastError(0);
  // The distance is valid here; only the method, 7, is not one of the known three.
  EXPECT_FALSE(file->SetFilePointerEx(0, 7, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EINVAL));
}

TEST_F(FileTest, SetEndOfFileCutsOrExtendsAtThePosition) {
  const std::string p = path("end.bin");
  auto file = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(writeText(*file, "0123456789"));
  ASSERT_TRUE(file->SetFilePointerEx(4, kFileBegin, nullptr));
  // The end is taken from the current position, so the seek before it decides the new size: 4 cuts
  // the ten bytes to "0123", and 100 below extends the file.
  ASSERT_TRUE(file->SetEndOfFile());
  EXPECT_EQ(readAll(p), "0123");
  ASSERT_TRUE(file->SetFilePointerEx(100, kFileBegin, nullptr));
  ASSERT_TRUE(file->SetEndOfFile());
  EXPECT_EQ(std::filesystem::file_size(p), 100u);
  uint64_t pos = 0;
  ASSERT_TRUE(file->SetFilePointerEx(0, kFileCurrent, &pos));
  EXPECT_EQ(pos, 100u) << "set-end leaves the position where it was";
}

TEST_F(FileTest, DeleteRemovesTheFileAndReportsAMissingOne) {
  const std::string p = path("gone.bin");
  writeAll(p, "x");
  EXPECT_TRUE(DeleteFileA(p.c_str()));
  EXPECT_FALSE(std::filesystem::exists(p));
  SetLastError(0);
  // The second delete of the same path finds no name left and must say so with ENOENT rather than
  // count as done.
  EXPECT_FALSE(DeleteFileA(p.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOENT));
}

TEST_F(FileTest, OpenFailuresLeaveTheSystemCode) {
  struct FailCase {
    const char* name;
    std::string target;
    int error;
  };
  // The table is built at run time because its paths lie in this test's own folder. Open-always
  // creates a missing file but not its missing parent folders, hence ENOENT; an existing folder
  // can't be opened as a target, hence EISDIR.
  const FailCase cases[] = {
      {"missing folder", path("no/such/file"), ENOENT},
      {"a folder", dir_, EISDIR},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(File::CreateFileA(c.target.c_str(), Disposition::kOpenAlways), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(c.error));
  }
}

TEST_F(FileTest, CrtReadsTheWholeFileInPieces) {
  const std::string p = path("digest.bin");
  std::string content;
  // 1000 bytes are no multiple of the 300-byte buffer, so the last piece is a short one that must
  // be appended by its count.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  writeAll(p, content);
  const int fd = crtOpenRead(p.c_str());
  ASSERT_GE(fd, 0);
  std::string back;
  char buf[300];
  int64_t got = 0;
  while ((got = crtRead(fd, buf, sizeof buf)) > 0) back.append(buf, static_cast<size_t>(got));
  // The loop stops on 0 and on -1 alike; this check tells the end of the file from a failed read.
  EXPECT_EQ(got, 0) << "0 at the end";
  EXPECT_EQ(back, content);
  crtClose(fd);

  SetLastError(0);
  // The number was closed just above. Keep any other open out from between, since the system could
  // hand out the same number again and the read would then succeed.
  EXPECT_EQ(crtRead(fd, buf, sizeof buf), -1) << "closed";
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EBADF));
  SetLastError(0);
  EXPECT_EQ(crtOpenRead(path("missing").c_str()), -1);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOENT));
}

TEST_F(FileTest, CrtOpenDoesNotTakeTheLock) {
  // The digest reads the target while the job still holds it open.
  const std::string p = path("held.bin");
  auto file = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(writeText(*file, "abc"));
  const int fd = crtOpenRead(p.c_str());
  ASSERT_GE(fd, 0);
  char buf[8];
  // The three bytes are visible through a second descriptor without a flush or a close of the
  // writer.
  EXPECT_EQ(crtRead(fd, buf, sizeof buf), 3);
  crtClose(fd);
}

TEST_F(FileTest, ReadAtReadsAnywhereAndLeavesThePositionAlone) {
  const std::string p = path("at.bin");
  auto file = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(writeText(*file, "0123456789"));
  ASSERT_TRUE(file->SetFilePointerEx(4, kFileBegin, nullptr));
  struct Case {
    uint64_t offset;
    uint32_t n;
    const char* want;  // what comes back: short only at the end of the file
  };
  // Asking for 8 bytes at offset 7 gives the 3 that are left. Offsets 10 and 99, at and past the
  // end, still succeed but with 0 bytes.
  constexpr Case kCases[] = {{0, 3, "012"}, {7, 3, "789"}, {7, 8, "789"}, {10, 4, ""}, {99, 1, ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offset);
    char buf[16] = {};
    uint32_t done = 99;
    ASSERT_TRUE(file->ReadAt(c.offset, buf, c.n, &done));
    // The string is cut to the reported count, so the call must set it even when it reads nothing.
    EXPECT_EQ(std::string(buf, done), c.want);
  }
  uint64_t pos = 0;
  ASSERT_TRUE(file->SetFilePointerEx(0, kFileCurrent, &pos));
  EXPECT_EQ(pos, 4u);  // the next write still lands where it was going to
}

TEST_F(FileTest, WriteAtWritesAnywhereAndLeavesThePositionAlone) {
  const std::string p = path("write_at.bin");
  auto file = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(writeText(*file, "0123456789"));
  ASSERT_TRUE(file->SetFilePointerEx(4, kFileBegin, nullptr));
  struct Case {
    uint64_t offset;
    const char* text;
  };
  // Inside, over the end, and past the end (the gap reads as zeros).
  constexpr Case kCases[] = {{1, "ab"}, {8, "XYZ"}, {13, "q"}};
  // The rows build on each other: "0ab3456789" after the first, "0ab34567XYZ" with 11 bytes after
  // the second, and the q at 13 leaves bytes 11 and 12 as zeros, 14 bytes in all.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offset);
    uint32_t done = 99;
    const auto n = static_cast<uint32_t>(std::strlen(c.text));
    ASSERT_TRUE(file->WriteAt(c.offset, c.text, n, &done));
    EXPECT_EQ(done, n);
  }
  uint64_t pos = 0;
  ASSERT_TRUE(file->SetFilePointerEx(0, kFileCurrent, &pos));
  EXPECT_EQ(pos, 4u);  // the next sequential write still lands where it was going to
  // Written at position 4, which the three writes above did not move, so it replaces the '4'.
  ASSERT_TRUE(writeText(*file, "-"));
  EXPECT_TRUE(file->StartWriteback());
  EXPECT_TRUE(file->FlushData());
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(readAll(p), std::string("0ab3-567XYZ\0\0q", 14));
}

// A device as the target (/dev/null) has no data to put on a disk: its
// flush succeeds, where the system says it cannot be synchronised.
TEST_F(FileTest, FlushOfADeviceTargetSucceeds) {
  auto file = File::CreateFileA("/dev/null", Disposition::kOpenAlways);
  ASSERT_NE(file, nullptr);
  // The device drops the data but reports all of it as written.
  ASSERT_TRUE(writeText(*file, "gone"));
  EXPECT_TRUE(file->FlushData());
}

// The watcher sees each write and flush before it happens and may fail it
// with a system error; the operation is then not done.
TEST_F(FileTest, AWatcherSeesTheOperationsInOrderAndMayFailThem) {
  class Watcher final : public FileObserver {
   public:
    // The return value decides: 0 lets the operation go on, anything else becomes its system
    // error. The operation is recorded first, so refused ones are listed as well.
    uint32_t before(FileOp op) noexcept override {
      seen.push_back(op);
      return op == failing ? error : 0;
    }
    std::vector<FileOp> seen;
    // While this is empty it equals no operation, so nothing fails in the first half of the test.
    std::optional<FileOp> failing;
    uint32_t error = 0;
  };
  const std::string p = path("watched.bin");
  auto file = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  Watcher watcher;
  // Attached before the first write, so the list below starts with it.
  file->watchWith(&watcher);
  ASSERT_TRUE(writeText(*file, "abc"));
  uint32_t done = 9;
  ASSERT_TRUE(file->WriteAt(5, "z", 1, &done));
  EXPECT_TRUE(file->StartWriteback());
  EXPECT_TRUE(file->FlushData());
  // A write at the position and a write at an offset are both reported as kWrite, which is why it
  // comes twice.
  EXPECT_EQ(watcher.seen, (std::vector<FileOp>{FileOp::kWrite, FileOp::kWrite, FileOp::kWriteback,
                                               FileOp::kFlush}));

  watcher.error = EIO;
  for (const FileOp op : {FileOp::kWrite, FileOp::kWriteback, FileOp::kFlush}) {
    SCOPED_TRACE(static_cast<int>(op));
    watcher.failing = op;
    SetLastError(0);
    // Only the kWrite case touches the count. It was 1 after the write at offset 5, so the 0
    // checked after the loop shows that the refused write reset it.
    const bool ok = op == FileOp::kWrite       ? file->WriteFile("q", 1, &done)
                    : op == FileOp::kWriteback ? file->StartWriteback()
                                               : file->FlushData();
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EIO));
  }
  EXPECT_EQ(done, 0u);
  // "abc" and the z at offset 5 leave bytes 3 and 4 as zeros. The refused q would have gone to
  // position 3.
  EXPECT_EQ(readAll(p), std::string("abc\0\0z", 6));  // the failed write left nothing
}

// What is compared is the file itself, not its path: the answer for one path changes as other
// files take the name, while the object stays open on the same file.
TEST_F(FileTest, IsNamedByTellsTheHeldFileFromAnotherAtItsPath) {
  const std::string p = path("held.bin");
  auto file = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsNamedBy(p.c_str()));
  EXPECT_FALSE(file->IsNamedBy(path("other.bin").c_str()));  // no such name
  // A second name of the held file itself (a hard link) names it too.
  ASSERT_EQ(::link(p.c_str(), path("link.bin").c_str()), 0);
  EXPECT_TRUE(file->IsNamedBy(path("link.bin").c_str()));

  // Another file renamed over the path: the name is no longer this file's.
  writeAll(path("other.bin"), "someone else's");
  // The rename puts the other file in place of the name. The held one lives on under link.bin, so
  // the same object now answers no for its first path and yes for the link.
  ASSERT_EQ(std::rename(path("other.bin").c_str(), p.c_str()), 0);
  EXPECT_FALSE(file->IsNamedBy(p.c_str()));
  EXPECT_TRUE(file->IsNamedBy(path("link.bin").c_str()));

  // This removes the other file that took the name; the held file is untouched, but the path now
  // leads nowhere.
  ASSERT_EQ(std::remove(p.c_str()), 0);
  EXPECT_FALSE(file->IsNamedBy(p.c_str()));  // gone
}

}  // namespace
}  // namespace zebnet::platform
