#include "file_ops.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zebnet::zebget {
namespace {

#ifndef RENAME_NOREPLACE
constexpr unsigned kRenameNoReplace = 1;
#else
constexpr unsigned kRenameNoReplace = RENAME_NOREPLACE;
#endif

[[nodiscard]] int errnoOf(int result) { return result == 0 ? 0 : errno; }

// Through syscall(): older C libraries have no renameat2 wrapper.
int sysRenameNoReplace(const char* from, const char* to) {
  return errnoOf(
      static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace)));
}
int sysLink(const char* from, const char* to) { return errnoOf(::link(from, to)); }
int sysUnlink(const char* path) { return errnoOf(::unlink(path)); }

class SystemFileOps final : public FileOps {
 public:
  int renameNoReplace(const std::string& from, const std::string& to) override {
    static const RenameCalls kCalls{sysRenameNoReplace, sysLink, sysUnlink};
    return renameWithoutReplacing(kCalls, from, to);
  }
  int renameReplace(const std::string& from, const std::string& to) override {
    return errnoOf(std::rename(from.c_str(), to.c_str()));
  }
  int syncFolder(const std::string& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = errnoOf(::fsync(fd));
    ::close(fd);
    return error;
  }
  int removeFile(const std::string& path) override {
    const int error = sysUnlink(path.c_str());
    return error == ENOENT ? 0 : error;
  }
};

}  // namespace

FileOps& systemFileOps() {
  static SystemFileOps ops;
  return ops;
}

int renameWithoutReplacing(const RenameCalls& calls, const std::string& from,
                           const std::string& to) {
  const int error = calls.renameNoReplace(from.c_str(), to.c_str());
  if (error != EINVAL && error != ENOSYS) return error;
  // link() fails with EEXIST when `to` exists, so nothing is replaced here
  // either; the file has both names for a moment, never neither.
  if (const int linkError = calls.link(from.c_str(), to.c_str()); linkError != 0) return linkError;
  // The file is in place under its new name; an old name that could not be
  // removed leaves a second name for the same data, nothing lost.
  (void)calls.unlink(from.c_str());
  return 0;
}

}  // namespace zebnet::zebget
