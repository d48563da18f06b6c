/*
 * Judges whether an existing directory entry may be written into, and creates new files that
 * cannot collide with one. checkFile takes the entry's status without following a link and passes
 * it to judgeFile with the effective user and the cached umask. The device and inode recorded
 * there let sameFile tell later whether a descriptor opened by name still refers to the judged
 * file. The create functions return a descriptor or a negative errno.
 */
#include "own_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "whole_file.h"

namespace zebnet::zebget {
namespace {

// Plenty for names a second run or a stray file could have taken.
constexpr int kMaxFreshSiblings = 100;

[[nodiscard]] std::string octalMode(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

[[nodiscard]] FileCheck notAFile(std::string why) {
  FileCheck check;
  check.standing = Standing::kNotAFile;
  check.why = std::move(why);
  return check;
}

[[nodiscard]] std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "is a symbolic link";
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is a device";
}

// The umask from the kernel's status text ("Umask:\t0022"); -1 without it.
[[nodiscard]] int umaskFromStatus() {
  // The search includes the preceding newline, so only a line start matches. Those 7 characters
  // are skipped and %o passes over the tab, so "0022" reads as octal 022, which is 18.
  std::string status;
  if (readWholeFile("/proc/self/status", status) != 0) return -1;
  const size_t at = status.find("\nUmask:");
  if (at == std::string::npos) return -1;
  unsigned value = 0;
  if (std::sscanf(status.c_str() + at + 7, "%o", &value) != 1) return -1;
  return static_cast<int>(value & 0777);
}

}  // namespace

UniqueFd::~UniqueFd() {
  // Negative values are skipped because part_file.cpp also keeps -errno in a UniqueFd to report a
  // failed open.
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileCheck judgeFile(const struct stat& st, uid_t user, mode_t umask) {
  if (!S_ISREG(st.st_mode)) return notAFile(kindOf(st.st_mode));
  FileCheck check;
  check.device = st.st_dev;
  check.inode = st.st_ino;
  check.standing = Standing::kNotOwn;
  if (st.st_uid != user) {
    check.why = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if (st.st_nlink != 1) {
    // A second hard link would let a write here change the file under its other name too.
    check.why = "has " + std::to_string(st.st_nlink) + " names (hard links)";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH) & umask) != 0) {
    // Write bits count against the file only where the umask would have cleared them: mode 0664
    // fails under umask 022 (020 remains) but passes under 002 (nothing remains).
    check.why = "can be written by others (mode " + octalMode(st.st_mode) + ")";
  } else {
    check.standing = Standing::kOwn;
  }
  return check;
}

FileCheck checkFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    FileCheck check;
    if (errno != ENOENT) {
      check.standing = Standing::kNotAFile;
      check.error = errno;
      check.why = "cannot be examined";
    }
    // ENOENT leaves the defaults, kAbsent with no error.
    return check;
  }
  return judgeFile(st, ::geteuid(), processUmask());
}

mode_t processUmask() {
  // Computed once, so a later umask change in this process is not noticed.
  static const mode_t kUmask = [] {
    const int fromStatus = umaskFromStatus();
    if (fromStatus >= 0) return static_cast<mode_t>(fromStatus);
    // Older kernels: set and restore, once, on the first call.
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return kUmask;
}

int createExclusive(const std::string& path) {
  // O_EXCL refuses any existing entry, a symbolic link too, so nothing is
  // followed and no file is taken over.
  int fd = -1;
  while ((fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)) <
             0 &&
         errno == EINTR) {
  }
  return fd >= 0 ? fd : -errno;
}

int createFreshSibling(const std::string& base, std::string& name) {
  for (int n = 1; n <= kMaxFreshSiblings; ++n) {
    const std::string candidate = base + "." + std::to_string(n);
    const int fd = createExclusive(candidate);
    // Only a taken name moves on to the next number; any other error would recur and is returned
    // at once.
    if (fd == -EEXIST) continue;
    if (fd >= 0) name = candidate;
    return fd;
  }
  return -EEXIST;
}

bool lockedByAnother(int fd) {
  // LOCK_NB makes a held lock answer immediately. The descriptor must not already carry a lock of
  // its own, since the unlock below would drop it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  (void)::flock(fd, LOCK_UN);
  return false;
}

bool sameFile(int fd, const FileCheck& check) {
  struct stat st {};
  // Inode numbers are unique only within one device, so both must match.
  return ::fstat(fd, &st) == 0 && st.st_dev == check.device && st.st_ino == check.inode;
}

}  // namespace zebnet::zebget
