#include "platform/file_attributes.h"

#include <sys/xattr.h>

#include <cerrno>

namespace zebnet::platform {

namespace {
constexpr size_t kMostValue = 4096;
}  // namespace

AttributeResult SetFileAttribute(int fd, const char* name, std::string_view value) {
  if (fd < 0) return AttributeResult::kFailed;
  if (::fsetxattr(fd, name, value.data(), value.size(), 0) == 0) return AttributeResult::kDone;
  return errno == ENOTSUP ? AttributeResult::kUnsupported : AttributeResult::kFailed;
}

std::optional<std::string> GetFileAttribute(int fd, const char* name) {
  if (fd < 0) return std::nullopt;
  std::string value(kMostValue, '\0');
  const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<size_t>(got));
  return value;
}

void RemoveFileAttribute(int fd, const char* name) {
  if (fd >= 0) (void)::fremovexattr(fd, name);
}

}  // namespace zebnet::platform
