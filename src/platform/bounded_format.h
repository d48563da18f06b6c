// Bounded formatting with the semantics the message code relies on: a piece
// that does not fit fills the room with its beginning (no terminator) and
// returns a negative result; a piece of exactly the room fits (no terminator
// either, result = room); a shorter piece is terminated.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace zebnet::platform {

[[nodiscard]] int boundedFormat(char* dst, size_t room, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
[[nodiscard]] int boundedFormatV(char* dst, size_t room, const char* fmt, va_list args);

}  // namespace zebnet::platform
