#include "platform/bounded_format.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace zebnet::platform {
namespace {

// Room the callers use (the message buffer is 513 bytes) is formatted on the
// stack; anything larger goes through the heap.
constexpr size_t kStackRoom = 1024;

}  // namespace

int boundedFormatV(char* dst, size_t room, const char* fmt, va_list args) {
  // No piece is longer than an int can count, so more room changes nothing.
  room = std::min(room, static_cast<size_t>(INT_MAX));
  // vsnprintf always spends one byte of its room on a terminator, so the
  // piece is formatted into room + 1 bytes: that shows whether it fits
  // exactly, and gives the whole beginning when it does not.
  char stack[kStackRoom];
  std::unique_ptr<char[]> heap;
  char* scratch = stack;
  if (room + 1 > kStackRoom) {
    heap.reset(new (std::nothrow) char[room + 1]);
    if (!heap) {
      if (room > 0) dst[0] = '\0';
      return -1;
    }
    scratch = heap.get();
  }
  const int length = std::vsnprintf(scratch, room + 1, fmt, args);
  if (length < 0) {  // an encoding error: nothing usable
    if (room > 0) dst[0] = '\0';
    return -1;
  }
  const auto n = static_cast<size_t>(length);
  if (n < room) {
    std::memcpy(dst, scratch, n + 1);  // with its terminator
    return length;
  }
  // Exactly the room, or more: the room is filled and left unterminated.
  std::memcpy(dst, scratch, room);
  return n == room ? length : -1;
}

int boundedFormat(char* dst, size_t room, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int result = boundedFormatV(dst, room, fmt, args);
  va_end(args);
  return result;
}

}  // namespace zebnet::platform
