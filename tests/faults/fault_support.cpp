/*
 * Runs download jobs through the public interface and judges what they leave on disk. A job
 * description becomes a parameter block, the block starts a job on a handle, and the handle is
 * polled until it is idle or a deadline passes. The resulting file is then compared in pieces with
 * content regenerated from the seed and offset, so no reference copy is stored. After a failed
 * job, the engine's own resume reader decides which bytes the file claims to hold, and just those
 * are compared. Small helpers supply scratch folders, environment numbers and counts of this
 * process's descriptors and threads.
 */
#include "fault_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "httpd/content.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "support/fake_net_client.h"
#include "support/run_builder.h"

namespace zebnet::faults {

// The block borrows the path, URL and tag pointers from `spec`, so `spec` must stay alive and
// unchanged while the block is in use.
DownParamEx blockFor(const JobSpec& spec) {
  DownParamEx b{};
  b.size = DOWNPARAMEX_SIZE_80;
  b.filePath = spec.path.c_str();
  b.urls = spec.urls.c_str();
  b.connections = spec.connections;
  b.resume = spec.resume;
  b.tag = spec.tag.c_str();
  b.retryLimit = spec.retryLimit;
  b.expectedLength = spec.expectedLength;
  if (spec.md5 != nullptr) {
    b.verifyMd5 = 1;
    std::memcpy(b.expectedMd5, spec.md5, sizeof b.expectedMd5);
  }
  if (spec.flags != 0) {
    b.size = DOWNPARAMEX_SIZE_88;
    b.flags = spec.flags;
  }
  // Checked after the flags so that the larger size wins: with both set, the size goes 80, 88, 96.
  // With options alone it is 96 and the flags stay zero from the initialisation.
  if (spec.options != nullptr) {
    b.size = DOWNPARAMEX_SIZE_96;
    b.options = spec.options;
  }
  return b;
}

// The handle stays the caller's, who can still query it after the job has ended and must delete
// it.
JobResult runJobOn(DownloadHandle handle, const JobSpec& spec) {
  const DownParamEx b = blockFor(spec);
  JobResult result;
  if (HttpDownloadExA(handle, &b, nullptr) != 1) {
    result.error = 1;  // not a code the library uses: the start was not taken on
    result.message = "start refused";
    return result;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kJobDeadlineSeconds);
  int32_t code = 0;
  const char* text = nullptr;
  bool cancelled = false;
  while (HttpGetState(handle, &code, &text) != ZN_STATE_IDLE) {
    // A job past the deadline stays marked as hung whatever error it reports once the cancel has
    // taken effect.
    if (std::chrono::steady_clock::now() > deadline) {
      result.hung = true;
      HttpCancel(handle);
      break;
    }
    // Zero means no cancel. The loop keeps polling after the cancel, so the deadline also covers a
    // job that is slow to stop. Progress is sampled every 2 ms, so more bytes than asked for may
    // have arrived.
    if (spec.cancelAfterBytes != 0 && !cancelled &&
        HttpGetReceivedLength(handle) >= spec.cancelAfterBytes) {
      HttpCancel(handle);
      cancelled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  HttpWait(handle);
  result.error = HttpGetLastError(handle, &text);
  result.message = text != nullptr ? text : "";
  result.resumedLength = HttpGetResumedLength(handle);
  return result;
}

JobResult runJob(const JobSpec& spec) {
  DownloadHandle handle = HttpCreateDownloadObj();
  if (handle == nullptr) return JobResult{1, "no object"};
  JobResult result = runJobOn(handle, spec);
  HttpDeleteDownloadObj(handle);
  return result;
}

::testing::AssertionResult sameAsServed(const std::string& path, uint32_t seed, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "no file " << path;
  std::error_code ec;
  // The loop below reads just `size` bytes and would miss extra data at the end, so the lengths
  // must match first.
  const auto actual = std::filesystem::file_size(path, ec);
  if (ec || actual != size) {
    return ::testing::AssertionFailure() << "size " << actual << " != " << size;
  }
  std::vector<char> got(1 << 20);
  std::vector<uint8_t> want(got.size());
  for (uint64_t offset = 0; offset < size;) {
    // The last piece is shorter: 2500000 bytes are read as 1048576, 1048576 and 402848.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(got.size(), size - offset));
    in.read(got.data(), static_cast<std::streamsize>(n));
    if (in.gcount() != static_cast<std::streamsize>(n)) {
      return ::testing::AssertionFailure() << "short read at " << offset;
    }
    httpd::fillContent(seed, offset, want.data(), n);
    if (std::memcmp(got.data(), want.data(), n) != 0) {
      for (size_t i = 0; i < n; ++i) {
        // The cast matters where char is signed: byte 0xFF would otherwise compare as -1 against
        // 255.
        if (static_cast<uint8_t>(got[i]) != want[i]) {
          return ::testing::AssertionFailure() << "differs at " << offset + i;
        }
      }
    }
    offset += n;
  }
  return ::testing::AssertionSuccess();
}

namespace {

// Compares [start, end) of the file with the served content.
bool rangeMatches(const std::string& path, uint32_t seed, uint64_t start, uint64_t end) {
  // An empty range matches without a read; a file that cannot be opened fails at the first short
  // read.
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start));
  std::vector<char> got(1 << 20);
  std::vector<uint8_t> want(got.size());
  for (uint64_t at = start; at < end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(got.size(), end - at));
    in.read(got.data(), static_cast<std::streamsize>(n));
    if (in.gcount() != static_cast<std::streamsize>(n)) return false;
    httpd::fillContent(seed, at, want.data(), n);
    if (std::memcmp(got.data(), want.data(), n) != 0) return false;
    at += n;
  }
  return true;
}

}  // namespace

LeftoverCheck inspectLeftover(const std::string& path, const std::string& tag, uint32_t seed,
                              uint64_t size) {
  LeftoverCheck check;
  struct stat st {};
  // Absence is settled before the open below, so a missing file is reported as absent and never
  // reaches the record reader.
  if (::stat(path.c_str(), &st) != 0) {
    check.kind = Leftover::kAbsent;
    return check;
  }
  // The engine's reader, on a run of its own begun as the next job's start
  // begins it (it cuts a file it rejects, which is what that job would do
  // too).  The client only gives the run its session: nothing is sent.
  testing::FakeNetClient http;
  const std::unique_ptr<testing::TestRun> reader =
      testing::RunBuilder(platform::systemClock(), http).filePath(path).tag(tag).resume().build();
  engine::Run& run = reader->run;
  run.targetFile().adopt(
      platform::File::CreateFileA(path.c_str(), platform::Disposition::kOpenAlways));
  if (!run.targetFile().handle()) {
    check.why = "the file cannot be opened";
    return check;
  }
  uint32_t resumed = 0;
  const uint32_t ok = run.targetFile().readResumeRecord(resumed, run.mode(), run.mutex());
  run.targetFile().close();
  reader->status.succeed();
  // A read that succeeds but resumes nothing counts as no record too.
  if (ok == 0 || resumed == 0) {
    check.why = "no valid resume record";
    return check;
  }
  for (uint32_t i = 0; i < run.mode().openConnections(); ++i) {
    const Segment& s = run.plan()[i];
    // An untouched segment keeps no bytes, so its position may lie past the end. For a size of
    // 1000000, start and position both at 1500000 pass, while start 900000 with position 1000001
    // is rejected.
    if (s.pos > s.start && s.pos > size) {
      check.why = "a record keeping bytes up to " + std::to_string(s.pos) + " of a file of " +
                  std::to_string(size);
      return check;
    }
    if (!rangeMatches(path, seed, s.start, s.pos)) {
      check.why = "kept bytes of segment " + std::to_string(i) + " [" + std::to_string(s.start) +
                  ", " + std::to_string(s.pos) + ") differ from the served file";
      return check;
    }
    // Only the part before the position counts: start 1048576 and position 1572864 add 524288
    // bytes.
    check.keptBytes += s.pos - s.start;
  }
  check.kind = Leftover::kResumable;
  return check;
}

namespace {

// Returns -1 when the folder cannot be opened, which callers can tell from an empty folder's 0.
int countEntries(const char* folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder), &::closedir);
  if (!dir) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++n;
  }
  return n;
}

}  // namespace

// Without the descriptor of the listing itself.
int openDescriptors() { return countEntries("/proc/self/fd") - 1; }
int threadCount() { return countEntries("/proc/self/task"); }

// The process id keeps test programs running side by side apart. Within one process the name must
// be unique among live objects, since a second one would wipe the first one's folder.
ScratchDir::ScratchDir(const std::string& name) {
  dir_ = (std::filesystem::temp_directory_path() /
          ("zebnet-faults-" + std::to_string(::getpid()) + "-" + name))
             .string();
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

ScratchDir::~ScratchDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor, which
  // would end the process.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Unset and empty both give the fallback. Parsing stops at the first character that is not a
// digit, so "12x" gives 12 and plain text gives 0, not the fallback.
uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

// Success demands the exact file; failure accepts an absent file or a resumable one whose kept
// bytes match.
void expectCleanEnd(const JobResult& r, const JobSpec& spec, uint32_t seed, uint64_t size) {
  EXPECT_FALSE(r.hung);
  if (r.error == 0) {
    EXPECT_TRUE(sameAsServed(spec.path, seed, size));
    return;
  }
  const LeftoverCheck left = inspectLeftover(spec.path, spec.tag, seed, size);
  EXPECT_NE(left.kind, Leftover::kInvalid) << left.why << " after " << r.error << " " << r.message;
}

}  // namespace zebnet::faults
