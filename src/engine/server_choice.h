// Pieces of the server choice and request issue that are pure logic: the
// mirror order, the object name and the Range line of a request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "job/download_object.h"

namespace zebnet::engine {

// Longest object name (path followed by extra info), without the terminator.
inline constexpr size_t kObjectNameMax = 2048;

// True when b is to be tried before a: usable servers first, then mirrors not
// yet connected, fewer failures, higher measured minimum speed (compared as
// signed, so "no measurement" ranks below any measured speed), lower position
// in the URL group.
[[nodiscard]] bool comesFirst(const ServerEntry& b, const ServerEntry& a) noexcept;

// Fills order[0..count-1] with the server indices in the order to try them.
void orderServers(const ServerEntry* servers, uint32_t count, uint32_t* order) noexcept;

// The server's path followed directly by its extra info, at most
// kObjectNameMax characters, always terminated (out has kObjectNameMax + 1 bytes).
void buildObjectName(const ServerEntry& server, char* out) noexcept;

// "Range: bytes=<pos>-\r\n": everything from pos to the end of the file; the
// segment plan, not the server, decides where the segment ends.  With an end
// (above pos; tail sharing), "Range: bytes=<pos>-<end - 1>\r\n": the server
// stops there, so no bytes beyond it are in flight when the stream meets a
// neighbour that has them already.  out has kRangeLineMax bytes.
inline constexpr size_t kRangeLineMax = 64;
void formatRangeLine(uint64_t pos, char* out) noexcept;
void formatRangeLine(uint64_t pos, uint64_t end, char* out) noexcept;

// The end to ask for when slot requests segment `segment` from its position:
// with tail sharing, the segment's end unless that is the end of the file
// (or the length is unknown); 0 (to the end of the file) otherwise.
[[nodiscard]] uint64_t requestedEnd(const DownloadObject& o, uint32_t segment) noexcept;

}  // namespace zebnet::engine
