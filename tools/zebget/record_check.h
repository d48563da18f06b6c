// What the library says of a file's resume record (HttpCheckResumeRecord):
// zebget asks it what to do with a file before a job and, afterwards,
// whether an interrupted one can be continued.  zebget reads no record
// itself, so its judgement is always the one the next job applies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zebnet.h"

namespace zebnet::zebget {

// A shorter file never keeps a record (the library's bound, for messages).
inline constexpr uint64_t kRecordMinFileBytes = 8192;

// The library's answer for an open file, whatever its path names now; `tag`
// is the tag as the library stores it (GBK).
[[nodiscard]] ZnRecordFacts descriptorRecord(int fd, std::string_view tag);
// The same for a file on disk; ZN_RECORD_NO_FILE or _UNREADABLE when it
// cannot be opened.
[[nodiscard]] ZnRecordFacts fileRecord(const std::string& path, std::string_view tag);

// A record a job with `tag` continues.
[[nodiscard]] bool descriptorHasRecord(int fd, std::string_view tag);
[[nodiscard]] bool fileHasRecord(const std::string& path, std::string_view tag);
// An intact record, whichever tag it was kept for.
[[nodiscard]] bool fileHasAnyRecord(const std::string& path);

}  // namespace zebnet::zebget
