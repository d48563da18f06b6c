// Pieces of the request issue that are pure logic: the range and header
// lines of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run.h"

namespace zebnet::engine {

// The range a request from pos asks for: none from byte 0 (the single-stream
// fallback relies on that); from pos to the end of the file when end is 0 (the
// segment plan, not the server, decides where the segment ends); else up to
// end - 1 (tail sharing), so no bytes beyond it are in flight when the stream
// meets a neighbour that has them already.
[[nodiscard]] std::optional<net::ByteRange> requestedRange(uint64_t pos, uint64_t end) noexcept;

// The host's extra header lines as the job start stored them (count lines,
// each ended by CR LF and a zero) as the request's lines, without CR LF.
[[nodiscard]] std::vector<std::string> headerLines(const char* block, uint32_t count);

// The end to ask for when slot requests segment `segment` from its position:
// with tail sharing, the segment's end unless that is the end of the file
// (or the length is unknown); 0 (to the end of the file) otherwise.
[[nodiscard]] uint64_t requestedEnd(const engine::Run& o, uint32_t segment) noexcept;

}  // namespace zebnet::engine
