// Extended attributes of an open file: small named values the file system
// keeps beside the file's bytes, never inside them.  A file system that keeps
// none answers kUnsupported, which a caller treats as "nothing kept".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zebnet::platform {

enum class AttributeResult { kDone, kUnsupported, kFailed };

// Sets `name` on the file open as `fd` to `value`.
[[nodiscard]] AttributeResult SetFileAttribute(int fd, const char* name, std::string_view value);
// The value of `name`, or none when the file has none (or the file system
// keeps none).  Values longer than 4096 bytes count as none.
[[nodiscard]] std::optional<std::string> GetFileAttribute(int fd, const char* name);
// Removes `name`; a file without it is fine.
void RemoveFileAttribute(int fd, const char* name);

}  // namespace zebnet::platform
