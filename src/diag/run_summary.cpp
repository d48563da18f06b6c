// The statistics summary appended to the message at the end of every run of
// the worker, so that the final text tells both what went wrong and how the
// run went.  It is the piece
//   " -- M%d B%u T%u S%u P%u R%u, C%u, U%d, V%d"
// (single stream, tenths of a second to the first completion, seconds of the
// run, its average rate, the current speed, the connections the host asked
// for, slots still holding a request, servers, layout version) followed by
// one group per server in group order,
//   "<R%u E%u B%lld S%u L%d D%d> "
// (failures, last error, bytes, last status, bad length, no ranges).
//
// The text never grows past kMessageMax bytes.  A piece that does not fit is
// kept as far as it goes and ends the summary, so a long text (one with the
// target path) loses its last server groups first and the one begun is cut
// exactly at the last byte.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "job/download_object.h"
#include "platform/bounded_format.h"

namespace zebnet {

namespace {

// Identifies the layout of the summary to whoever parses collected texts.
constexpr int kSummaryVersion = 1011;

// Appends pieces to a zero-terminated text within a fixed capacity.
class BoundedAppender {
 public:
  BoundedAppender(char* text, size_t capacity) noexcept
      : text_(text), len_(strnlen(text, capacity)), room_(capacity - len_) {}

  [[nodiscard]] bool hasRoom() const noexcept { return room_ > 0; }

  // False when the piece did not fit: its beginning then fills the room and
  // nothing more may follow.  A piece of exactly the room fits and leaves no
  // room.
  [[nodiscard]] bool append(const char* format, ...) noexcept
      __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    const int written = platform::boundedFormatV(text_ + len_, room_, format, args);
    va_end(args);
    if (written < 0) return false;
    const auto n = std::min(static_cast<size_t>(written), room_);
    len_ += n;
    room_ -= n;
    return true;
  }

 private:
  char* text_;
  size_t len_;
  size_t room_;
};

}  // namespace

void DownloadObject::appendRunSummary() {
  std::lock_guard<std::mutex> guard(messageMutex);
  BoundedAppender out(message, kMessageMax);
  if (out.hasRoom()) {
    uint32_t seconds = nowSeconds() - startTime;
    if (seconds == 0) seconds = 1;
    // Rates above 4 GiB/s cannot occur; the low 32 bits are printed.
    const auto rate = static_cast<uint32_t>(sessionBytes / seconds);
    const auto busySlots = static_cast<uint32_t>(
        std::count_if(std::begin(slots), std::end(slots),
                      [](const ConnSlot& slot) { return slot.request.load() != nullptr; }));

    bool fits = out.append(" -- M%d B%u T%u S%u P%u R%u, C%u, U%d, V%d",
                           static_cast<int>(singleStream.load()), firstDataTick - startTick,
                           seconds, rate, currentSpeed.load(), connParam, busySlots,
                           static_cast<int>(serverCount), kSummaryVersion);

    const uint32_t count = std::min(serverCount, kMaxServers);
    for (uint32_t i = 0; fits && out.hasRoom() && i < count; ++i) {
      const ServerEntry& server = servers[i];
      fits = out.append("<R%u E%u B%lld S%u L%d D%d> ", server.failures, server.lastError,
                        static_cast<long long>(server.bytes.load()), server.httpStatus,
                        static_cast<int>(server.badLength), static_cast<int>(server.noRanges));
    }
  }
  // A cut piece has no terminator of its own.
  message[kMessageMax] = 0;
}

}  // namespace zebnet
