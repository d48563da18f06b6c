#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/codepage.h"
#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

bool failWith(uint32_t code) noexcept {
  SetLastError(code);
  return false;
}

bool failWithErrno() noexcept { return failWith(static_cast<uint32_t>(errno)); }

// Puts all n bytes down with `put(bytes, left, written)` (a write or pwrite
// of the rest).  A short write is no failure by itself (a size limit or a
// full disk is reported by the next write), so the loop goes on until all
// bytes are down or the system names the reason.
template <typename Put>
bool writeAll(const void* buffer, uint32_t n, uint32_t* done, Put put) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  uint32_t total = 0;
  bool ok = true;
  while (total < n) {
    const ssize_t wrote = put(in + total, n - total, total);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      ok = failWithErrno();
      break;
    }
    if (wrote == 0) {  // no progress and no reason given
      ok = failWith(EIO);
      break;
    }
    total += static_cast<uint32_t>(wrote);
  }
  if (done != nullptr) *done = total;
  return ok;
}

// The file system's name for a GBK path; false (EILSEQ) when it is not GBK,
// so nothing is created or removed under a garbled name.
bool systemPath(const char* gbkPath, std::string& out) {
  if (gbkPath == nullptr) return failWith(EINVAL);
  try {
    return gbkToUtf8(gbkPath, out);
  } catch (const std::bad_alloc&) {
    return failWith(kErrorOutOfMemory);
  }
}

// A UTF-8 name is used as given, but only one the system can take whole:
// the kernel would refuse a longer one anyway, and saying so here keeps the
// reason the same on every path.
bool checkUtf8Path(const char* utf8Path) noexcept {
  if (utf8Path == nullptr) return failWith(EINVAL);
  if (strnlen(utf8Path, PATH_MAX) >= PATH_MAX) return failWith(ENAMETOOLONG);
  return true;
}

int openRetrying(const char* path, int flags, mode_t mode) noexcept {
  int fd = -1;
  while ((fd = open(path, flags, mode)) < 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

std::unique_ptr<File> File::CreateFileA(const char* gbkPath, Disposition how) {
  std::string path;
  if (!systemPath(gbkPath, path)) return nullptr;
  return openLocked(path.c_str(), how);
}

std::unique_ptr<File> File::CreateUtf8(const char* utf8Path, Disposition how) {
  if (!checkUtf8Path(utf8Path)) return nullptr;
  return openLocked(utf8Path, how);
}

std::unique_ptr<File> File::openLocked(const char* path, Disposition how) {
  const int fd = openRetrying(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    failWithErrno();
    return nullptr;
  }
  // The lock comes before any change to the content: a job that loses the
  // file to another one must not empty the file that job is writing.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      (how == Disposition::kCreateAlways && ftruncate(fd, 0) != 0)) {
    const int error = errno;
    close(fd);
    failWith(static_cast<uint32_t>(error));
    return nullptr;
  }
  std::unique_ptr<File> file(new (std::nothrow) File(fd));
  if (!file) {
    close(fd);
    failWith(kErrorOutOfMemory);
  }
  return file;
}

File::~File() {
  if (fd_ >= 0) close(fd_);  // also releases the lock
}

bool File::SetFilePointerEx(int64_t distance, int method, uint64_t* newPos) {
  if (method != kFileBegin && method != kFileCurrent && method != kFileEnd) {
    return failWith(EINVAL);
  }
  static_assert(kFileBegin == SEEK_SET && kFileCurrent == SEEK_CUR && kFileEnd == SEEK_END);
  const off_t pos = lseek(fd_, static_cast<off_t>(distance), method);
  if (pos < 0) return failWithErrno();
  if (newPos != nullptr) *newPos = static_cast<uint64_t>(pos);
  return true;
}

bool File::ReadFile(void* buffer, uint32_t n, uint32_t* done) {
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t total = 0;
  bool ok = true;
  while (total < n) {
    const ssize_t got = read(fd_, out + total, n - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = failWithErrno();
      break;
    }
    if (got == 0) break;  // end of file
    total += static_cast<uint32_t>(got);
  }
  if (done != nullptr) *done = total;
  return ok;
}

bool File::ReadAt(uint64_t offset, void* buffer, uint32_t n, uint32_t* done) const {
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t total = 0;
  bool ok = true;
  while (total < n) {
    const ssize_t got = pread(fd_, out + total, n - total, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = failWithErrno();
      break;
    }
    if (got == 0) break;  // end of file
    total += static_cast<uint32_t>(got);
  }
  if (done != nullptr) *done = total;
  return ok;
}

bool File::IsNamedBy(const char* gbkPath) const {
  std::string path;
  return systemPath(gbkPath, path) && isNamedBySystemPath(path.c_str());
}

bool File::IsNamedByUtf8(const char* utf8Path) const {
  return checkUtf8Path(utf8Path) && isNamedBySystemPath(utf8Path);
}

bool File::isNamedBySystemPath(const char* path) const {
  struct stat held {};
  struct stat named {};
  if (fstat(fd_, &held) != 0 || stat(path, &named) != 0) return failWithErrno();
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool File::allowed(FileOp op) const noexcept {
  if (observer_ == nullptr) return true;
  const uint32_t error = observer_->before(op);
  return error == 0 || failWith(error);
}

bool File::WriteFile(const void* buffer, uint32_t n, uint32_t* done) {
  if (!allowed(FileOp::kWrite)) {
    if (done != nullptr) *done = 0;
    return false;
  }
  return writeAll(buffer, n, done, [this](const unsigned char* in, size_t left, uint64_t) {
    return write(fd_, in, left);
  });
}

bool File::WriteAt(uint64_t offset, const void* buffer, uint32_t n, uint32_t* done) {
  if (!allowed(FileOp::kWrite)) {
    if (done != nullptr) *done = 0;
    return false;
  }
  return writeAll(buffer, n, done,
                  [this, offset](const unsigned char* in, size_t left, uint64_t written) {
                    return pwrite(fd_, in, left, static_cast<off_t>(offset + written));
                  });
}

bool File::SetEndOfFile() {
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return failWithErrno();
  int rc = 0;
  while ((rc = ftruncate(fd_, pos)) != 0 && errno == EINTR) {
  }
  return rc == 0 || failWithErrno();
}

bool File::FlushData() {
  if (!allowed(FileOp::kFlush)) return false;
  int rc = 0;
  while ((rc = fdatasync(fd_)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return true;
  const int error = errno;
  // A device or a pipe as the target (/dev/null) keeps nothing to put on a
  // disk, and the system says so with EINVAL or EROFS: nothing is lost.
  struct stat held {};
  if ((error == EINVAL || error == EROFS) && fstat(fd_, &held) == 0 && !S_ISREG(held.st_mode)) {
    return true;
  }
  return failWith(static_cast<uint32_t>(error));
}

bool File::StartWriteback() {
  if (!allowed(FileOp::kWriteback)) return false;
  int rc = 0;
  while ((rc = sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE)) != 0 && errno == EINTR) {
  }
  return rc == 0 || failWithErrno();
}

bool DeleteFileA(const char* gbkPath) {
  std::string path;
  if (!systemPath(gbkPath, path)) return false;
  return unlink(path.c_str()) == 0 || failWithErrno();
}

bool DeleteUtf8(const char* utf8Path) {
  return checkUtf8Path(utf8Path) && (unlink(utf8Path) == 0 || failWithErrno());
}

int crtOpenRead(const char* gbkPath) {
  std::string path;
  if (!systemPath(gbkPath, path)) return -1;
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) failWithErrno();
  return fd;
}

int crtOpenReadUtf8(const char* utf8Path) {
  if (!checkUtf8Path(utf8Path)) return -1;
  const int fd = openRetrying(utf8Path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) failWithErrno();
  return fd;
}

int64_t crtRead(int fd, void* buffer, uint32_t n) {
  ssize_t got = -1;
  while ((got = read(fd, buffer, n)) < 0 && errno == EINTR) {
  }
  if (got < 0) failWithErrno();
  return got;
}

void crtClose(int fd) {
  if (fd >= 0) close(fd);
}

bool readFileTail(const char* gbkPath, uint8_t* buffer, uint32_t capacity, FileTail& tail) {
  tail = FileTail{};
  std::string path;
  if (!systemPath(gbkPath, path)) return false;
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return failWithErrno();
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 || failWithErrno();
  if (ok && S_ISREG(st.st_mode)) {
    tail.regular = true;
    tail.size = static_cast<uint64_t>(st.st_size);
    const uint64_t want = std::min<uint64_t>(tail.size, capacity);
    const uint64_t from = tail.size - want;
    while (ok && tail.got < want) {
      const ssize_t n =
          pread(fd, buffer + tail.got, want - tail.got, static_cast<off_t>(from + tail.got));
      if (n > 0) {
        tail.got += static_cast<uint32_t>(n);
      } else if (n == 0) {
        ok = failWith(EIO);  // cut while it was read
      } else if (errno != EINTR) {
        ok = failWithErrno();
      }
    }
  }
  close(fd);
  return ok;
}

}  // namespace zebnet::platform
