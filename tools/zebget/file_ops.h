// The few file-system operations that put a finished download in its place:
// behind an interface so the order of rename and folder sync, and what a
// refused rename leaves, can be checked with a recording fake.
#pragma once

#include <functional>
#include <string>

namespace zebnet::zebget {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Each returns 0 or the errno of the failure.
  // Renames `from` to `to` only while `to` does not exist (EEXIST otherwise).
  [[nodiscard]] virtual int renameNoReplace(const std::string& from, const std::string& to) = 0;
  // Renames `from` to `to`, replacing a file at `to` in one step.
  [[nodiscard]] virtual int renameReplace(const std::string& from, const std::string& to) = 0;
  // Makes the folder's entries (a rename in it) durable.
  [[nodiscard]] virtual int syncFolder(const std::string& folder) = 0;
  // Removes a file; a file that is not there counts as removed.
  [[nodiscard]] virtual int removeFile(const std::string& path) = 0;
};

// The real file system.
[[nodiscard]] FileOps& systemFileOps();

// The system calls a rename that never replaces is built from.
struct RenameCalls {
  std::function<int(const char*, const char*)> renameNoReplace;  // renameat2(RENAME_NOREPLACE)
  std::function<int(const char*, const char*)> link;
  std::function<int(const char*)> unlink;
};

// renameat2 with RENAME_NOREPLACE; where the file system lacks the flag
// (EINVAL) or the kernel the call (ENOSYS), a hard link and the removal of
// the old name, which never replaces either. 0 or an errno.
[[nodiscard]] int renameWithoutReplacing(const RenameCalls& calls, const std::string& from,
                                         const std::string& to);

}  // namespace zebnet::zebget
