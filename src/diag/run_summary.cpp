// The run summary's text, from plain figures (diag/run_summary.h).
#include "diag/run_summary.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/bounded_format.h"

namespace zebnet::diag {

namespace {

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

void appendRunSummary(char* text, size_t capacity, const RunFigures& run,
                      std::span<const ServerFigures> servers) noexcept {
  BoundedAppender out(text, capacity);
  if (out.hasRoom()) {
    bool fits = out.append(" -- M%d B%u T%u S%u P%u R%u, C%u, U%d, V%d", run.singleStream,
                           run.firstResponseTenths, run.seconds, run.rate, run.currentSpeed,
                           run.connectionsAsked, run.busySlots, run.servers, kSummaryVersion);
    for (size_t i = 0; fits && out.hasRoom() && i < servers.size(); ++i) {
      const ServerFigures& s = servers[i];
      fits = out.append("<R%u E%u B%lld S%u L%d D%d> ", s.failures, s.lastError,
                        static_cast<long long>(s.bytes), s.httpStatus, s.badLength, s.noRanges);
    }
  }
  // A cut piece has no terminator of its own.
  text[capacity] = 0;
}

}  // namespace zebnet::diag
