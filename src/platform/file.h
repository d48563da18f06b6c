// Files, in the shape the engine uses them: an open target file with a
// position, synchronous reads and writes, set-end, delete by name, and the
// low-level read-only access the digest uses.  Narrow paths are GBK, as all
// narrow strings of the interface; they are converted to the file system's
// UTF-8 before use (pure ASCII is unchanged) and a path that is not valid
// GBK fails with EILSEQ, so no file is ever created under a garbled name.
// The ...Utf8 forms take a name already in the file system's UTF-8 (the wide
// start's, which may hold characters GBK has not) and use it as given, up to
// PATH_MAX bytes (ENAMETOOLONG beyond).
// Every failure returns false / null / -1 and leaves the errno value in
// GetLastError().
#pragma once

#include <cstdint>
#include <memory>

namespace zebnet::platform {

inline constexpr int kFileBegin = 0;    // SEEK_SET
inline constexpr int kFileCurrent = 1;  // SEEK_CUR
inline constexpr int kFileEnd = 2;      // SEEK_END

// The operations of a file a watcher sees, each just before it happens.
enum class FileOp {
  kWrite,      // WriteFile, WriteAt
  kWriteback,  // StartWriteback
  kFlush,      // FlushData
};

// Sees a file's writes and flushes in the order they happen, on the thread
// that does them, and may fail one: a nonzero answer is the system error the
// operation then fails with, without being done.  Tests use it to check the
// order of writes and syncs and a device that refuses one (the library
// itself never sets a watcher).
class FileObserver {
 public:
  [[nodiscard]] virtual uint32_t before(FileOp op) noexcept = 0;

 protected:
  ~FileObserver() = default;
};

enum class Disposition {
  kCreateAlways,  // create, or empty an existing file (only once the lock is held)
  kOpenAlways,    // create, or open an existing file keeping its content
};

class File {
 public:
  // Opens read/write with O_CLOEXEC and takes an exclusive advisory lock
  // (flock LOCK_EX | LOCK_NB), so two jobs never write one file at once: the
  // second open fails with the system's error (EWOULDBLOCK).
  [[nodiscard]] static std::unique_ptr<File> CreateFileA(const char* gbkPath, Disposition how);
  [[nodiscard]] static std::unique_ptr<File> CreateUtf8(const char* utf8Path, Disposition how);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Moves the position; newPos (optional) receives the resulting offset.
  [[nodiscard]] bool SetFilePointerEx(int64_t distance, int method, uint64_t* newPos);
  // Reads up to n bytes at the position; *done gets the count (0 at the end).
  [[nodiscard]] bool ReadFile(void* buffer, uint32_t n, uint32_t* done);
  // Reads up to n bytes at `offset` without moving the position, so a reader
  // never disturbs where the next write lands; *done gets the count, which
  // is short only at the end of the file.
  [[nodiscard]] bool ReadAt(uint64_t offset, void* buffer, uint32_t n, uint32_t* done) const;
  // Writes all n bytes at the position, looping over short writes; a failure
  // reports the system's code (EFBIG, ENOSPC), never a silent short count.
  [[nodiscard]] bool WriteFile(const void* buffer, uint32_t n, uint32_t* done);
  // Writes all n bytes at `offset` without moving the position, so a writer
  // on another thread never disturbs where the next sequential write lands;
  // loops over short writes like WriteFile.
  [[nodiscard]] bool WriteAt(uint64_t offset, const void* buffer, uint32_t n, uint32_t* done);
  // Cuts or extends the file at the current position.
  [[nodiscard]] bool SetEndOfFile();
  // Flushes the file's data to the device (fdatasync); true also for a
  // target that is no regular file and that the system cannot synchronise
  // (/dev/null): such a target keeps nothing to flush.
  [[nodiscard]] bool FlushData();
  // Starts writing the file's dirty data out without waiting for it
  // (sync_file_range), so a later FlushData has less left to wait for.
  [[nodiscard]] bool StartWriteback();
  // Whether the GBK path names this very file now (same device and inode):
  // false when the name is gone, cannot be examined, or has been given to
  // another file since this one was opened.
  [[nodiscard]] bool IsNamedBy(const char* gbkPath) const;
  [[nodiscard]] bool IsNamedByUtf8(const char* utf8Path) const;
  [[nodiscard]] int fd() const noexcept { return fd_; }
  // Set once, before the file is shared with another thread; null for none.
  void watchWith(FileObserver* observer) noexcept { observer_ = observer; }

 private:
  explicit File(int fd) noexcept : fd_(fd) {}
  // False (the watcher's error set) when the watcher fails the operation.
  [[nodiscard]] bool allowed(FileOp op) const noexcept;
  // Both take the file system's name.
  [[nodiscard]] static std::unique_ptr<File> openLocked(const char* path, Disposition how);
  [[nodiscard]] bool isNamedBySystemPath(const char* path) const;
  int fd_;
  FileObserver* observer_ = nullptr;
};

// Deletes the file at a GBK path.
bool DeleteFileA(const char* gbkPath);
// Deletes the file at a UTF-8 path.
bool DeleteUtf8(const char* utf8Path);

// Low-level read-only access for the digest: open (-1 on failure), read
// (-1 on failure, 0 at the end) and close, unbuffered.
[[nodiscard]] int crtOpenRead(const char* gbkPath);
[[nodiscard]] int crtOpenReadUtf8(const char* utf8Path);
[[nodiscard]] int64_t crtRead(int fd, void* buffer, uint32_t n);
void crtClose(int fd);

// What readFileTail found.
struct FileTail {
  bool regular = false;  // a regular file; nothing is read of anything else
  uint64_t size = 0;     // its size in bytes
  uint32_t got = 0;      // bytes in the buffer: the file's last min(size, capacity)
};

// A look at the end of the file at a GBK path that changes nothing: opened
// read-only, never created, no lock taken (so it works beside the job that
// holds the file) and never waiting on a FIFO someone put at the path.
// False with the errno in GetLastError() when it cannot be opened or read
// (EIO when the file ends before its size).
[[nodiscard]] bool readFileTail(const char* gbkPath, uint8_t* buffer, uint32_t capacity,
                                FileTail& tail);

}  // namespace zebnet::platform
