/*
 * Finds out from a file's last bytes whether it ends with a usable resume record, and for which
 * tag. The descriptor and path functions fetch the tail and hand it to tailRecordTag, which checks
 * the trailer and then the table of entries just before it. A tag comes back only when all checks
 * pass; nullopt stands for every other case, an unreadable file included. The yes-or-no functions
 * compare that tag byte for byte with the caller's.
 */
#include "resume_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace zebnet::zebget {
namespace {

constexpr size_t kTagField = 256;
constexpr std::string_view kMagic = "YFZL";

[[nodiscard]] uint64_t littleEndian(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  // Goes from the highest byte down: the bytes 01 02 give 2, then 2 * 256 + 1 = 513. The caller
  // must make sure that at + width lies inside bytes.
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// The table's rules as the library applies them: contiguous from 0 to the
// file's end, every position inside its entry, the last entry unfinished
// and not claiming the record's own bytes.
[[nodiscard]] bool tableConsistent(std::string_view table, uint32_t n, uint64_t length) {
  uint64_t expectedStart = 0;
  uint64_t lastPos = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = i * kRecordEntryBytes;
    const uint64_t start = littleEndian(table, at, 8);
    const uint64_t end = littleEndian(table, at + 8, 8);
    const uint64_t pos = littleEndian(table, at + 16, 8);
    // With a length of 10000, entries 0-6000 and 6000-10000 move expectedStart from 0 to 6000 to
    // 10000; a second entry starting at 6001 would leave a gap and is refused.
    if (start != expectedStart || end <= start || pos < start || pos > end) return false;
    expectedStart = end;
    lastPos = pos;
  }
  // The subtraction below cannot wrap: tailRecordTag has already made sure that the tail holds the
  // whole record and is no longer than the file.
  const uint64_t recordBytes = kRecordTrailerBytes + uint64_t{n} * kRecordEntryBytes;
  return expectedStart == length && lastPos < length && lastPos <= length - recordBytes;
}

}  // namespace

std::optional<std::string> tailRecordTag(std::string_view tail, uint64_t fileSize) {
  if (fileSize < kRecordMinFileBytes || tail.size() < kRecordTrailerBytes ||
      tail.size() > fileSize) {
    return std::nullopt;
  }
  const std::string_view trailer = tail.substr(tail.size() - kRecordTrailerBytes);
  // The stored size must equal the present one, so a file that was cut or has grown since the
  // record was written is refused.
  if (trailer.substr(284, 4) != kMagic || littleEndian(trailer, 4, 8) != fileSize) {
    return std::nullopt;
  }
  const auto n = static_cast<uint32_t>(littleEndian(trailer, 0, 4));
  // Bounded before it is multiplied, since the count comes straight from the file.
  if (n == 0 || n > kRecordMaxEntries) return std::nullopt;
  const size_t recordBytes = kRecordTrailerBytes + n * kRecordEntryBytes;
  // Only the trailer's length is certain so far; without this the offset of the table below could
  // wrap.
  if (tail.size() < recordBytes) return std::nullopt;
  // The stored tag is zero-terminated inside its field, zeros after it.
  const std::string_view stored = trailer.substr(12, kTagField);
  const size_t end = stored.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  if (!tableConsistent(tail.substr(tail.size() - recordBytes, n * kRecordEntryBytes), n,
                       fileSize)) {
    return std::nullopt;
  }
  return std::string(stored.substr(0, end));
}

bool tailHasRecord(std::string_view tail, uint64_t fileSize, std::string_view tag) {
  const std::optional<std::string> stored = tailRecordTag(tail, fileSize);
  return stored && *stored == tag;
}

std::optional<std::string> descriptorRecordTag(int fd) {
  struct stat st {};
  std::string tail;
  // Each failure leaves tail empty, so the one test below covers them all, and st is read again
  // only after fstat filled it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<uint64_t>(st.st_size);
    tail.resize(static_cast<size_t>(std::min<uint64_t>(size, kRecordMaxBytes)));
    // pread leaves the descriptor's file offset where it was. A short read counts as a failure,
    // because the record is located from the tail's end.
    const ssize_t n = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
    if (n != static_cast<ssize_t>(tail.size())) tail.clear();
  }
  if (tail.empty()) return std::nullopt;
  return tailRecordTag(tail, static_cast<uint64_t>(st.st_size));
}

std::optional<std::string> fileRecordTag(const std::string& path) {
  // Never waits: a FIFO someone put at the path is no file with a record.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> stored = descriptorRecordTag(fd);
  ::close(fd);
  return stored;
}

bool fileHasRecord(const std::string& path, std::string_view tag) {
  const std::optional<std::string> stored = fileRecordTag(path);
  return stored && *stored == tag;
}

bool descriptorHasRecord(int fd, std::string_view tag) {
  const std::optional<std::string> stored = descriptorRecordTag(fd);
  return stored && *stored == tag;
}

}  // namespace zebnet::zebget
