// The file a download goes into, held open by zebget from before the job to
// its end. A path can be given to another file at any time (a second run, a
// link planted in a shared folder); the held descriptor cannot. So the
// finished download is given its final name by what it is, not by the path
// it was started under:
//   - with a link to the held file itself (linkat of /proc/self/fd/N), which
//     never replaces an existing name; with --force through a fresh
//     temporary name that is then renamed over NAME; NAME.part is removed
//     afterwards only while it still names the held file;
//   - where the file system cannot link, by renaming NAME.part and then
//     comparing what the new name holds with the held file;
//   - when NAME.part no longer names the held file (replaced or removed
//     during the run), the download is kept under a fresh NAME.part.N next
//     to it (linked, or copied where it cannot be linked), and the run fails
//     with a line saying so: never a success under someone else's content,
//     never a download lost.
// zebget never takes the library's lock on the held file (two opens of one
// file conflict under it even in one process); it only probes it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "own_file.h"

namespace zebnet::zebget {

class HeldFile {
 public:
  // Takes over `fd`, open on `path`; `created`: zebget created it for this run.
  HeldFile(UniqueFd fd, std::string path, bool created);
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // The path the library is given.
  [[nodiscard]] const std::string& path() const { return path_; }

  // Whether `name` names the held file now (a symbolic link never does).
  [[nodiscard]] bool isNamedBy(const std::string& name) const;

  // Once the library has taken the job on: "" when the file it opened is the
  // held one (the library's lock is on it), else the line that says why the
  // job must stop.
  [[nodiscard]] std::string confirmLibraryHolds() const;

  // After the library's success, while it still holds the file: gives
  // `output` to the held file (replacing an existing `output` with
  // `replace`), removes the held file's own path, syncs the folder. "" when
  // `output` durably holds the download, else the line saying where it is.
  [[nodiscard]] std::string giveFinalName(const std::string& output, bool replace);
  // The held file's modification time (Unix seconds); false when the file
  // system refuses it.
  [[nodiscard]] bool setModified(int64_t unixSeconds) const;
  // An extended attribute of the held file; 0 or the errno.
  [[nodiscard]] int setAttribute(const char* name, const std::string& value) const;

  // After a job that did not succeed: a file zebget created for this run
  // that kept no resume record (under `storedTag`) is removed, while its
  // path still names it, as the library removes what its own failed job
  // created. Nothing else is touched.
  void discardUnfinished(std::string_view storedTag);

 private:
  // 0 or the errno of linking the held file to `name`.
  [[nodiscard]] int linkTo(const std::string& name) const;
  // Links the held file to a fresh `base.N`; 0 or the errno, `name` the name.
  [[nodiscard]] int linkToFresh(const std::string& base, std::string& name) const;
  // Copies the held file's content to a fresh `base.N`; 0 or the errno.
  [[nodiscard]] int copyToFresh(const std::string& base, std::string& name) const;
  // Keeps the download under a fresh name beside `output`'s part; the line.
  [[nodiscard]] std::string keepAside(const std::string& output, const std::string& why) const;
  // Removes the held file's own path while it still names it.
  void dropOwnPath() const;

  UniqueFd held_;
  int fd_;
  std::string path_;
  bool created_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace zebnet::zebget
