/*
 * Shows the progress of several downloads on stderr, with one mutex guarding the slots and the
 * screen. assign names a slot, update stores or writes its line, and print takes the block away,
 * lets the caller write and draws it again. On a terminal drawnLines_ has to match the rows on
 * screen, because clearing and redrawing move the cursor up by that count. The methods ending in
 * Locked expect lock_ to be held.
 */
#include "multi_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zebnet::zebget {
namespace {

constexpr auto kDrawInterval = std::chrono::milliseconds(200);
constexpr auto kPlainLineInterval = std::chrono::seconds(1);
constexpr size_t kDefaultWidth = 80;
constexpr size_t kMaxNameColumns = 24;

[[nodiscard]] size_t terminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return kDefaultWidth;
}

}  // namespace

std::string multiProgressLine(const std::string& name, const ProgressSample& sample, size_t width) {
  std::string shown = name;
  // Names are cut by bytes; the bar's figures matter more than a long name's end.
  if (shown.size() > kMaxNameColumns) shown = shown.substr(0, kMaxNameColumns - 3) + "...";
  shown += "  ";
  // The bar gets what the name leaves, but at least 10 columns; comparing first avoids an unsigned
  // wrap. Width 79 with 7 bytes of name and blanks leaves 72, width 0 gives 10.
  const size_t rest = width > shown.size() + 10 ? width - shown.size() : 10;
  return shown + formatProgressLine(sample, rest, false);
}

MultiProgress::MultiProgress(bool terminal, bool verbose, size_t slots, uint32_t statusIntervalMs)
    : terminal_(terminal),
      verbose_(verbose),
      statusIntervalMs_(terminal ? 0 : statusIntervalMs),
      slots_(slots) {}

MultiProgress::~MultiProgress() {
  const std::lock_guard guard(lock_);
  clearLocked();
}

void MultiProgress::assign(size_t slot, std::string name) {
  const std::lock_guard guard(lock_);
  slots_.at(slot).name = std::move(name);
  // An empty line keeps the slot out of the block until its first update.
  slots_.at(slot).line.clear();
  slots_.at(slot).statusLines = StatusLineTimer(statusIntervalMs_);
}

void MultiProgress::update(size_t slot, const ProgressSample& sample) {
  const std::lock_guard guard(lock_);
  Slot& s = slots_.at(slot);
  const auto now = std::chrono::steady_clock::now();
  if (terminal_) {
    // One column is left free: writing the last column makes some terminals wrap.
    s.line = multiProgressLine(s.name, sample, terminalWidth() - 1);
    // The slots share nextDraw_; the line is stored before this check, so a later draw still shows
    // it.
    if (now < nextDraw_) return;
    nextDraw_ = now + kDrawInterval;
    drawLocked();
    return;
  }
  if (!verbose_) {
    if (s.statusLines.due(now)) write(statusLine(s.name, sample) + "\n");
    return;
  }
  if (now < s.nextPlainLine) return;
  s.nextPlainLine = now + kPlainLineInterval;
  write(multiProgressLine(s.name, sample, 0) + "\n");
}

// The callback runs under lock_, which is not recursive, so it must not call back into this
// object. The flushes put its text out before the unbuffered redraw.
void MultiProgress::print(const std::function<void()>& writeLines) {
  const std::lock_guard guard(lock_);
  clearLocked();
  std::fflush(stderr);
  writeLines();
  std::fflush(stderr);
  std::fflush(stdout);
  if (terminal_) drawLocked();
}

void MultiProgress::clearLocked() {
  if (!terminal_ || drawnLines_ == 0) return;
  // Up to the block's first line, then erase from there to the end of the screen.
  write("\x1b[" + std::to_string(drawnLines_) + "A\r\x1b[J");
  drawnLines_ = 0;
}

void MultiProgress::drawLocked() {
  std::string text;
  if (drawnLines_ > 0) text = "\x1b[" + std::to_string(drawnLines_) + "A\r";
  size_t lines = 0;
  for (const Slot& s : slots_) {
    if (s.name.empty() || s.line.empty()) continue;
    text += s.line + "\x1b[K\n";
    ++lines;
  }
  // Erases rows left over from a taller block, such as the third when three lines become two.
  text += "\x1b[J";
  drawnLines_ = lines;
  write(text);
}

void MultiProgress::write(const std::string& text) const {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a broken terminal is not worth failing the downloads for
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace zebnet::zebget
