// The one-line progress display on a terminal: redrawn in place with '\r', padded
// so a shorter line hides a longer one, and wiped before any other output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zebnet::zebget {

struct ProgressSample {
  uint64_t received = 0;  // bytes of the file present, resumed ones included
  uint64_t total = 0;     // 0: not known yet
  uint64_t resumed = 0;   // of `received`, the bytes a resume found present
  uint32_t speed = 0;     // smoothed bytes per second; 0 or 1: nothing measured yet
  uint32_t busyConnections = 0;
  std::vector<uint32_t> connectionSpeeds;  // shown with --verbose
  bool verifying = false;                  // all bytes present and an MD5 check follows
};

// "512 B", "1.5 KiB", "12.3 MiB", "1.02 GiB".
[[nodiscard]] std::string formatBytes(uint64_t bytes);
// formatBytes + "/s".
[[nodiscard]] std::string formatSpeed(uint64_t bytesPerSecond);
// "0:07", "12:30", "3:04:05"; "--:--" when unknown.
[[nodiscard]] std::string formatEta(uint64_t remainingBytes, uint32_t speed);

// The bar's text for `width` columns (never longer): percent, bytes, speed, ETA and
// busy connections when the length is known; bytes, speed and connections when not.
[[nodiscard]] std::string formatProgressLine(const ProgressSample& sample, size_t width,
                                             bool withConnectionSpeeds);

class ProgressBar {
 public:
  // Draws on `fd` only when `enabled` (a terminal, and not --quiet).
  ProgressBar(int fd, bool enabled, bool withConnectionSpeeds);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  [[nodiscard]] bool enabled() const { return enabled_; }
  void draw(const ProgressSample& sample);
  // Wipes the bar so the next output starts on a clean line; the next draw()
  // brings it back.
  void clear();
  // Prints a line of its own (a note) above the bar.
  void note(std::string_view line);

 private:
  void write(std::string_view text) const;
  [[nodiscard]] size_t width() const;

  int fd_;
  bool enabled_;
  bool withConnectionSpeeds_;
  size_t drawnWidth_ = 0;  // columns of the line on screen, 0: none
};

}  // namespace zebnet::zebget
