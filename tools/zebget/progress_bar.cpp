/*
 * Formats byte counts, speeds and remaining times, and draws them as one line rewritten in place
 * on a file descriptor. formatProgressLine() builds the text without touching the terminal, so
 * report.cpp also uses it for plain log lines. draw(), clear() and note() share drawnWidth_, the
 * columns now on screen, which decides how much has to be blanked out. Other output to the same
 * terminal needs a clear() first, or it would start behind the bar.
 */
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "text.h"

namespace zebnet::zebget {
namespace {

constexpr size_t kDefaultWidth = 80;
constexpr size_t kBarCells = 24;
constexpr size_t kMinBarCells = 8;

// Counts the columns of an ASCII line (the bar holds nothing else).
[[nodiscard]] size_t columns(std::string_view text) { return text.size(); }

}  // namespace

// 1536 bytes become 1.5 and print as "1.50 KiB"; from 10 on one decimal is kept, as in "12.3 KiB".
// The units end at TiB, after which the number just grows.
std::string formatBytes(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10.0 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string formatSpeed(uint64_t bytesPerSecond) { return formatBytes(bytesPerSecond) + "/s"; }

std::string formatEta(uint64_t remainingBytes, uint32_t speed) {
  if (speed <= 1) return "--:--";
  // Rounds up, so a started second counts: 1001 bytes at 100 per second give (1001 + 99) / 100 =
  // 11, shown as "0:11". The speed test above also keeps 0 out of the divisor.
  const uint64_t seconds = (remainingBytes + speed - 1) / speed;
  if (seconds >= 100 * 3600) return "--:--";
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  }
  return text;
}

namespace {

[[nodiscard]] std::string knownLengthLine(const ProgressSample& sample, const std::string& speed,
                                          const std::string& conns, size_t cells) {
  // Without this cap, more bytes than expected would make `sample.total - done` wrap below. The
  // caller must ensure that total is not 0, since the next step divides by it.
  const uint64_t done = sample.received > sample.total ? sample.total : sample.received;
  const double fraction = static_cast<double>(done) / static_cast<double>(sample.total);
  const auto filled = static_cast<size_t>(fraction * static_cast<double>(cells));
  std::string bar(cells, ' ');
  for (size_t i = 0; i < filled && i < cells; ++i) bar[i] = '=';
  // Half way, cells 0 to 11 of 24 hold '=' and cell 12 gets the '>'; a full bar has no cell left
  // for it.
  if (filled < cells) bar[filled] = '>';
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3u%%", static_cast<unsigned>(fraction * 100.0));
  // Once every byte is in and the connections are closed, the library checks the digest.
  if (sample.verifying && done == sample.total && sample.busyConnections == 0) {
    return cat({percent, " [", bar, "] ", formatBytes(done), "  verifying MD5"});
  }
  return cat({percent, " [", bar, "] ", formatBytes(done), " / ", formatBytes(sample.total), "  ",
              speed, "  ETA ", formatEta(sample.total - done, sample.speed), "  ", conns});
}

}  // namespace

std::string formatProgressLine(const ProgressSample& sample, size_t width,
                               bool withConnectionSpeeds) {
  const std::string speed = sample.speed <= 1 ? "-- B/s" : formatSpeed(sample.speed);
  const std::string conns = std::to_string(sample.busyConnections) + " conn";
  std::string line;
  if (sample.total > 0) {
    line = knownLengthLine(sample, speed, conns, kBarCells);
    // On a narrow terminal the bar gives up cells before any figure is cut.
    if (width > 0 && line.size() > width) {
      // An excess of 10 leaves 14 cells, and one of 16 or more leaves the minimum of 8. Comparing
      // `over + kMinBarCells` avoids a subtraction that could wrap for a large excess.
      const size_t over = line.size() - width;
      line = knownLengthLine(sample, speed, conns,
                             over + kMinBarCells < kBarCells ? kBarCells - over : kMinBarCells);
    }
  } else {
    line = cat({formatBytes(sample.received), "  ", speed, "  ", conns});
  }
  // Appended after the bar was fitted to the width, so these speeds are the first thing the final
  // cut removes.
  if (withConnectionSpeeds && !sample.connectionSpeeds.empty()) {
    line += "  [";
    for (size_t i = 0; i < sample.connectionSpeeds.size(); ++i) {
      if (i > 0) line += ' ';
      line += formatSpeed(sample.connectionSpeeds[i]);
    }
    line += ']';
  }
  if (width > 0 && columns(line) > width) line.resize(width);
  return line;
}

ProgressBar::ProgressBar(int fd, bool enabled, bool withConnectionSpeeds)
    : fd_(fd), enabled_(enabled), withConnectionSpeeds_(withConnectionSpeeds) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::draw(const ProgressSample& sample) {
  if (!enabled_) return;
  // One column is left free: writing the last column makes some terminals wrap.
  std::string line = formatProgressLine(sample, width() - 1, withConnectionSpeeds_);
  const size_t shown = columns(line);
  // Going from 60 columns to 50 appends 10 spaces. drawnWidth_ then becomes 50, not 60, because
  // the padded columns are already blank.
  if (shown < drawnWidth_) line.append(drawnWidth_ - shown, ' ');
  line.insert(line.begin(), '\r');
  write(line);
  drawnWidth_ = shown;
}

void ProgressBar::clear() {
  if (!enabled_ || drawnWidth_ == 0) return;
  // A 50-column line takes 52 characters: '\r', 50 spaces, and '\r' to leave the cursor at the
  // start.
  std::string wipe(drawnWidth_ + 2, ' ');
  wipe.front() = '\r';
  wipe.back() = '\r';
  write(wipe);
  drawnWidth_ = 0;
}

void ProgressBar::note(std::string_view line) {
  clear();
  std::string text(line);
  text.push_back('\n');
  write(text);
}

void ProgressBar::write(std::string_view text) const {
  while (!text.empty()) {
    // A write may take just part of the text, so the loop goes on with the rest.
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a broken terminal is not worth failing the download for
    text.remove_prefix(static_cast<size_t>(n));
  }
}

size_t ProgressBar::width() const {
  winsize size{};
  // The size is asked for at each draw, so a resized window counts from the next one. The result
  // is at least 20, so the `width() - 1` in draw() cannot become 0, which would mean no limit.
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return kDefaultWidth;
}

}  // namespace zebnet::zebget
