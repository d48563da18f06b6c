// Which files zebget writes into. A folder may be shared with other users
// and other programs, so a name that is already taken is judged as it
// stands, never through a symbolic link, before zebget opens it for
// writing: only a regular file with one name, owned by the user zebget runs
// as and not writable by others beyond what zebget's own umask would allow,
// is zebget's own. Anything else is never opened for writing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace zebnet::zebget {

// A descriptor closed with its owner.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

enum class Standing {
  kAbsent,    // no entry of that name
  kOwn,       // a file zebget may write into
  kNotOwn,    // a regular file, but shared, someone else's or writable by others
  kNotAFile,  // a symbolic link, a folder, a FIFO, a socket or a device
};

struct FileCheck {
  Standing standing = Standing::kAbsent;
  std::string why;  // for kNotOwn and kNotAFile: "is a symbolic link", "has 2 names" ...
  dev_t device = 0;
  ino_t inode = 0;
  int error = 0;  // the lstat failure other than "not there", when it could not be judged
};

// The judgement of a file's status for a process of `user` and `umask`.
[[nodiscard]] FileCheck judgeFile(const struct stat& st, uid_t user, mode_t umask);

// The entry at `path` as it stands (lstat), for this process.
[[nodiscard]] FileCheck checkFile(const std::string& path);

// This process's umask, read without changing it.
[[nodiscard]] mode_t processUmask();

// Creates `path` for reading and writing only where no entry of that name
// exists (a symbolic link included), with the usual mode (0666 less the
// umask). The descriptor, or -errno.
[[nodiscard]] int createExclusive(const std::string& path);

// Creates a fresh `base.N` (N from 1) exclusively; `name` gets the name
// taken. The descriptor, or -errno.
[[nodiscard]] int createFreshSibling(const std::string& base, std::string& name);

// Whether another open file holds the lock the library takes on the files
// it writes (an exclusive flock). The probe's own lock is released at once:
// the library, opening the file again, must be able to take it.
[[nodiscard]] bool lockedByAnother(int fd);

// Whether the descriptor's file is the one the check saw.
[[nodiscard]] bool sameFile(int fd, const FileCheck& check);

}  // namespace zebnet::zebget
