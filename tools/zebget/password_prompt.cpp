/*
 * Asks for a password on /dev/tty and reads it byte by byte with echo, line editing and signal
 * keys off. askPassword opens the terminal, switches its mode, writes the prompt and has readLine
 * collect bytes until Enter, Ctrl-C or the end of input. Two scope objects undo the setup on each
 * return path: the mode is restored first, then the descriptor is closed.
 */
#include "password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "option_rules.h"

namespace zebnet::zebget {
namespace {

constexpr char kInterrupt = 0x03;  // Ctrl-C: with ISIG off it arrives as a byte
constexpr char kEndOfInput = 0x04;
constexpr char kErase = 0x7F;
constexpr char kBackspace = 0x08;

// The terminal's file descriptor, closed on every path.
class Tty {
 public:
  Tty() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Tty() {
    if (fd_ >= 0) ::close(fd_);
  }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool usable() const { return fd_ >= 0 && ::isatty(fd_) == 1; }
  void write(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      // A failed write drops the rest of the text without telling the caller; a short one carries
      // on with what is left.
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

// Echo, line editing and signal keys off while it lives; the old settings back after.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd), saved_(::tcgetattr(fd, &old_) == 0) {
    if (!saved_) return;
    termios raw = old_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
    // With line editing off, these two make read() block until one byte is there, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // From here on saved_ means that the switch succeeded too, so a failed one leaves the
    // destructor nothing to restore.
    saved_ = ::tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
  }
  ~RawMode() {
    if (saved_) ::tcsetattr(fd_, TCSAFLUSH, &old_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  [[nodiscard]] bool ok() const { return saved_; }

 private:
  int fd_;
  // Must stay declared before saved_: members are initialised in this order, and saved_'s
  // initialiser fills old_ through tcgetattr.
  termios old_{};
  bool saved_;
};

// Reads up to Enter; erase keys take back a character.
[[nodiscard]] PasswordAnswer readLine(int fd) {
  PasswordAnswer answer;
  std::string line;
  while (true) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (c == kEndOfInput && line.empty())) {
      answer.error = "no password was given";
      return answer;
    }
    if (c == kInterrupt) {
      answer.error = "interrupted at the password prompt";
      answer.interrupted = true;
      return answer;
    }
    if (c == '\r' || c == '\n') break;
    if (c == kErase || c == kBackspace) {
      if (!line.empty()) line.pop_back();
      continue;
    }
    line.push_back(c);
  }
  // Checked only after Enter, so the rest of an overlong line is not left waiting in the
  // terminal's input.
  if (line.size() > kMaxCredentialBytes) {
    answer.error = "the password is longer than 127 bytes";
    return answer;
  }
  // Enter alone gives an empty password, which is still an answer, unlike nullopt.
  answer.password = std::move(line);
  return answer;
}

}  // namespace

PasswordAnswer askPassword(std::string_view user) {
  const Tty tty;
  if (!tty.usable()) {
    return {std::nullopt,
            "--user needs USER:PASS when there is no terminal to ask for the password on", false};
  }
  // Declared after tty so that it is destroyed first, while the descriptor it restores is still
  // open.
  const RawMode raw(tty.fd());
  if (!raw.ok()) return {std::nullopt, "cannot switch the terminal's echo off", false};
  tty.write("Enter the password for " + std::string(user) + ": ");
  PasswordAnswer answer = readLine(tty.fd());
  // The user's Enter was not echoed, so the cursor still stands on the prompt's line.
  tty.write("\n");
  return answer;
}

}  // namespace zebnet::zebget
