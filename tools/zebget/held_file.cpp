#include "held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_ops.h"
#include "own_file.h"
#include "part_file.h"
#include "record_check.h"

namespace zebnet::zebget {
namespace {

constexpr int kMaxFreshNames = 100;
constexpr size_t kCopyChunk = 64 * 1024;

[[nodiscard]] std::string errorText(int error) { return std::strerror(error); }

[[nodiscard]] std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

[[nodiscard]] int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

HeldFile::HeldFile(UniqueFd fd, std::string path, bool created)
    : held_(std::move(fd)), fd_(held_.get()), path_(std::move(path)), created_(created) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

bool HeldFile::isNamedBy(const std::string& name) const {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ &&
         st.st_ino == inode_;
}

std::string HeldFile::confirmLibraryHolds() const {
  // The library locks the file it opened; zebget probed that nobody held the
  // lock on this file just before the start. Still free now: the library
  // took another file. Only zebget's own descriptor is looked at, never the
  // numbers other threads open and close meanwhile.
  if (lockedByAnother(fd_)) return {};
  return path_ + " was replaced before the download started; nothing was downloaded into it";
}

int HeldFile::linkTo(const std::string& name) const {
  // AT_SYMLINK_FOLLOW makes the link to the file the descriptor is open on;
  // it needs no privilege and never replaces `name`.
  if (::linkat(AT_FDCWD, procPath(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

int HeldFile::linkToFresh(const std::string& base, std::string& name) const {
  for (int n = 1; n <= kMaxFreshNames; ++n) {
    const std::string candidate = base + "." + std::to_string(n);
    const int error = linkTo(candidate);
    if (error == EEXIST) continue;
    if (error == 0) name = candidate;
    return error;
  }
  return EEXIST;
}

int HeldFile::copyToFresh(const std::string& base, std::string& name) const {
  const UniqueFd copy(createFreshSibling(base, name));
  const int out = copy.get();
  if (out < 0) return -out;
  std::vector<char> chunk(kCopyChunk);
  int error = 0;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    if ((error = writeAll(out, chunk.data(), static_cast<size_t>(n))) != 0) break;
    at += n;
  }
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (error != 0) ::unlink(name.c_str());
  return error;
}

std::string HeldFile::keepAside(const std::string& output, const std::string& why) const {
  const std::string base = partPathOf(output);
  std::string kept;
  int error = linkToFresh(base, kept);
  // A file that lost every name, or a file system without links: a copy.
  if (error != 0 && error != EEXIST) error = copyToFresh(base, kept);
  if (error != 0) {
    return why + "; the complete download could not be kept (" + errorText(error) + ")";
  }
  (void)systemFileOps().syncFolder(folderOfPath(output));
  return why + "; the complete download is kept as " + kept;
}

void HeldFile::dropOwnPath() const {
  if (isNamedBy(path_)) (void)::unlink(path_.c_str());
}

bool HeldFile::setModified(int64_t unixSeconds) const {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), 0}};
  return ::futimens(fd_, times) == 0;
}

int HeldFile::setAttribute(const char* name, const std::string& value) const {
  return ::fsetxattr(fd_, name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

std::string HeldFile::giveFinalName(const std::string& output, bool replace) {
  if (!isNamedBy(path_)) {
    return keepAside(output, path_ +
                                 " was replaced or removed during the download and is left "
                                 "as it is");
  }
  FileOps& ops = systemFileOps();
  int error = 0;
  if (!replace) {
    error = linkTo(output);
    if (error == EEXIST) return nameTakenLine(output, path_);
  } else {
    std::string temporary;
    error = linkToFresh(partPathOf(output), temporary);
    if (error == 0 && (error = ops.renameReplace(temporary, output)) != 0) {
      (void)::unlink(temporary.c_str());
      return "could not rename " + temporary + " to " + output + ": " + errorText(error) +
             "; the complete download is kept as " + path_;
    }
  }
  if (error != 0) {
    // No links here: the rename by path, then a look at what it moved.
    if (std::string why = finishPartFile(ops, path_, output, replace); !why.empty()) return why;
    if (!isNamedBy(output)) {
      return keepAside(output, output + " is not the downloaded file: " + path_ +
                                   " was replaced while it was renamed");
    }
    return {};
  }
  if (!isNamedBy(output)) {
    return keepAside(output, output + " was replaced while it was put in place");
  }
  dropOwnPath();
  return syncFolderLine(ops, output);
}

void HeldFile::discardUnfinished(std::string_view storedTag) {
  // The record is read through the descriptor: the path may name another file.
  if (!created_ || descriptorHasRecord(fd_, storedTag)) return;
  dropOwnPath();
}

}  // namespace zebnet::zebget
