// File names in GBK, names that are not GBK, and writes that hit a size
// limit or a full device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_fixture.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

using FileNameTest = testing::TempDirTest;

// "下载.bin" in GBK and in UTF-8.
constexpr char kGbkName[] = "\xCF\xC2\xD4\xD8.bin";
constexpr char kUtf8Name[] = "\xE4\xB8\x8B\xE8\xBD\xBD.bin";

TEST_F(FileNameTest, GbkNameCreatesTheUtf8NamedFile) {
  const std::string gbkPath = path(kGbkName);
  auto file = File::CreateFileA(gbkPath.c_str(), Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  uint32_t done = 0;
  ASSERT_TRUE(file->WriteFile("data", 4, &done));
  file.reset();
  EXPECT_EQ(entries(), std::vector<std::string>{kUtf8Name});
  EXPECT_EQ(readAll(path(kUtf8Name)), "data");

  // The digest's access and the delete take the same GBK name.
  const int fd = crtOpenRead(gbkPath.c_str());
  ASSERT_GE(fd, 0);
  char buf[8];
  EXPECT_EQ(crtRead(fd, buf, sizeof buf), 4);
  crtClose(fd);
  EXPECT_TRUE(DeleteFileA(gbkPath.c_str()));
  EXPECT_TRUE(entries().empty());
}

struct InvalidCase {
  const char* name;
  const char* fileName;
};

constexpr InvalidCase kInvalidNames[] = {
    {"byte that starts nothing", "bad\xFF.bin"},
    {"lead byte cut at the end", "bad\xD6"},
    {"lead byte with a bad trail", "bad\x81\x7F.bin"},
};

TEST_F(FileNameTest, InvalidGbkFailsWithEilseqAndCreatesNothing) {
  for (const InvalidCase& c : kInvalidNames) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.fileName);
    SetLastError(0);
    EXPECT_EQ(File::CreateFileA(p.c_str(), Disposition::kCreateAlways), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EILSEQ));
    EXPECT_TRUE(entries().empty()) << "nothing under a garbled name";
    SetLastError(0);
    EXPECT_EQ(crtOpenRead(p.c_str()), -1);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EILSEQ));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(p.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EILSEQ));
  }
}

TEST_F(FileNameTest, InvalidGbkDoesNotDeleteTheRawBytesName) {
  // A file whose raw name happens to be the invalid bytes stays untouched.
  const std::string raw = path("bad\xFF.bin");
  writeAll(raw, "keep");
  EXPECT_FALSE(DeleteFileA(raw.c_str()));
  EXPECT_EQ(readAll(raw), "keep");
}

// A no-op handler installed without SA_RESTART: a signal that arrives while a
// write to a pipe is blocked after moving some bytes makes it return short.
void interruptOnly(int) {}

// The UTF-8 forms take the name as given, also bytes that are no GBK (an
// emoji, or a name whose bytes would mean something else as GBK).
TEST_F(FileNameTest, Utf8NameIsUsedAsGiven) {
  for (const char* name : {"\xF0\x9F\x98\x80.bin", kUtf8Name, "\xD9\x85.bin"}) {
    SCOPED_TRACE(name);
    const std::string p = path(name);
    auto file = File::CreateUtf8(p.c_str(), Disposition::kCreateAlways);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    EXPECT_TRUE(file->IsNamedByUtf8(p.c_str()));
    const int fd = crtOpenReadUtf8(p.c_str());
    ASSERT_GE(fd, 0);
    crtClose(fd);
    EXPECT_TRUE(DeleteUtf8(p.c_str()));
    EXPECT_FALSE(file->IsNamedByUtf8(p.c_str()));
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(FileNameTest, Utf8NameBeyondPathMaxFailsWithEnametoolong) {
  const std::string p = path(std::string(PATH_MAX, 'x'));
  SetLastError(0);
  EXPECT_EQ(File::CreateUtf8(p.c_str(), Disposition::kCreateAlways), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENAMETOOLONG));
  SetLastError(0);
  EXPECT_EQ(crtOpenReadUtf8(p.c_str()), -1);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENAMETOOLONG));
  SetLastError(0);
  EXPECT_FALSE(DeleteUtf8(p.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENAMETOOLONG));
  EXPECT_TRUE(entries().empty());
}

TEST_F(FileNameTest, ShortWritesAreContinuedUntilAllBytesAreDown) {
  const std::string p = path("pipe");
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  auto file = File::CreateFileA(p.c_str(), Disposition::kOpenAlways);
  ASSERT_NE(file, nullptr);

  // The handler stays installed: a signal still on its way when the test
  // ends must not find the default action (which ends the process).
  struct sigaction sa {};
  sa.sa_handler = interruptOnly;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);

  constexpr size_t kSize = 4u << 20;
  std::vector<char> data(kSize);
  for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::vector<char> received;
  std::atomic<bool> done{false};
  const pthread_t writer = pthread_self();
  std::thread reader([&] {
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[16384];
    while (fd >= 0 && received.size() < kSize) {
      const ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) break;
      received.insert(received.end(), buf, buf + got);
    }
    if (fd >= 0) close(fd);
  });
  std::thread signaller([&] {
    while (!done) {
      pthread_kill(writer, SIGUSR1);
      usleep(200);
    }
  });
  uint32_t written = 0;
  const bool ok = file->WriteFile(data.data(), static_cast<uint32_t>(kSize), &written);
  done = true;
  signaller.join();
  file.reset();  // the last writer goes: the reader sees the end after the data
  reader.join();
  EXPECT_TRUE(ok) << GetLastError();
  EXPECT_EQ(written, kSize);
  EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST(FileWriteLimitTest, FullDeviceReportsEnospcWithNothingWritten) {
  auto file = File::CreateFileA("/dev/full", Disposition::kOpenAlways);
  ASSERT_NE(file, nullptr);
  char block[512] = {};
  uint32_t done = 77;
  SetLastError(0);
  EXPECT_FALSE(file->WriteFile(block, sizeof block, &done));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOSPC));
  EXPECT_EQ(done, 0u);
}

// Child exit codes of the size-limit case.
enum LimitOutcome : int {
  kLimitOk = 0,
  kLimitNoFile = 10,
  kLimitWriteSucceeded,
  kLimitWrongError,
  kLimitWrongCount,
  kLimitWrongSize,
  kLimitSetupFailed,
};

// Runs in a forked child, so the file size limit binds this process only.
int writePastTheSizeLimit(const std::string& p) {
  if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return kLimitSetupFailed;
  const rlimit limit{1000, 1000};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return kLimitSetupFailed;
  auto file = File::CreateFileA(p.c_str(), Disposition::kCreateAlways);
  if (!file) return kLimitNoFile;
  // Starting at 600, the first write stops short at the limit (400 bytes);
  // the loop's next write is refused and names the reason.
  if (!file->SetFilePointerEx(600, kFileBegin, nullptr)) return kLimitSetupFailed;
  char block[4096] = {};
  uint32_t done = 0;
  SetLastError(0);
  if (file->WriteFile(block, sizeof block, &done)) return kLimitWriteSucceeded;
  if (GetLastError() != static_cast<uint32_t>(EFBIG)) return kLimitWrongError;
  if (done != 400) return kLimitWrongCount;
  if (std::filesystem::file_size(p) != 1000) return kLimitWrongSize;
  return kLimitOk;
}

TEST_F(FileNameTest, SizeLimitReportsEfbigWithTheBytesWritten) {
  const std::string p = path("limited.bin");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(writePastTheSizeLimit(p));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), kLimitOk);
}

}  // namespace
}  // namespace zebnet::platform
