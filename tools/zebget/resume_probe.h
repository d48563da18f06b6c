// Tells whether a file ends with a resume record the library would accept
// for a tag, from the record's documented layout (README, "Resume"): the
// last 288 bytes are the trailer (u32 count, u64 length, the tag in a
// 256-byte field, a 16-byte table digest, the magic "YFZL"), preceded by
// `count` table entries of 28 bytes (u64 start, end, pos, i32 owner), all
// little-endian. zebget reads it to decide what to do with a file before a
// job and to tell afterwards whether an interrupted one can be continued;
// the library itself remains the judge of the table's digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zebnet::zebget {

inline constexpr uint64_t kRecordMinFileBytes = 8192;  // a shorter file never has one
inline constexpr size_t kRecordTrailerBytes = 288;
inline constexpr size_t kRecordEntryBytes = 28;
inline constexpr uint32_t kRecordMaxEntries = 10;
// The most a record takes at the end of a file.
inline constexpr size_t kRecordMaxBytes =
    kRecordTrailerBytes + kRecordMaxEntries * kRecordEntryBytes;

// The tag of the record `tail` ends with (GBK, as stored), whatever it is;
// nullopt when there is no valid record.
[[nodiscard]] std::optional<std::string> tailRecordTag(std::string_view tail, uint64_t fileSize);

// The same for a file on disk; nullopt also when it cannot be read.
[[nodiscard]] std::optional<std::string> fileRecordTag(const std::string& path);

// `tail` holds the file's last bytes (up to kRecordMaxBytes), `fileSize` its
// size, `tag` the tag as the library stores it (GBK).
[[nodiscard]] bool tailHasRecord(std::string_view tail, uint64_t fileSize, std::string_view tag);

// The same for a file on disk; false when it cannot be read.
[[nodiscard]] bool fileHasRecord(const std::string& path, std::string_view tag);

// The same for an open file, whatever its path names now.
[[nodiscard]] std::optional<std::string> descriptorRecordTag(int fd);
[[nodiscard]] bool descriptorHasRecord(int fd, std::string_view tag);

}  // namespace zebnet::zebget
