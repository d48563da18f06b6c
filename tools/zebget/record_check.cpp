#include "record_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zebnet::zebget {
namespace {

[[nodiscard]] ZnRecordFacts noFile(int error) {
  ZnRecordFacts facts{};
  facts.size = sizeof facts;
  facts.answer = error == ENOENT ? ZN_RECORD_NO_FILE : ZN_RECORD_UNREADABLE;
  facts.error = error == ENOENT ? 0 : error;
  return facts;
}

}  // namespace

ZnRecordFacts descriptorRecord(int fd, std::string_view tag) {
  // The library takes a narrow path: the descriptor's own name in /proc
  // reaches the very file zebget holds, whatever characters or length its
  // real name has and wherever that name points now.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::string storedTag(tag);
  ZnRecordFacts facts{};
  facts.size = sizeof facts;
  if (HttpCheckResumeRecord(path.c_str(), storedTag.c_str(), &facts) == 0) return noFile(EINVAL);
  return facts;
}

ZnRecordFacts fileRecord(const std::string& path, std::string_view tag) {
  // Never waits: a FIFO someone put at the path is no file with a record.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return noFile(errno);
  const ZnRecordFacts facts = descriptorRecord(fd, tag);
  ::close(fd);
  return facts;
}

bool descriptorHasRecord(int fd, std::string_view tag) {
  return descriptorRecord(fd, tag).answer == ZN_RECORD_USABLE;
}

bool fileHasRecord(const std::string& path, std::string_view tag) {
  return fileRecord(path, tag).answer == ZN_RECORD_USABLE;
}

bool fileHasAnyRecord(const std::string& path) {
  const int32_t answer = fileRecord(path, {}).answer;
  return answer == ZN_RECORD_USABLE || answer == ZN_RECORD_OTHER_TAG;
}

}  // namespace zebnet::zebget
