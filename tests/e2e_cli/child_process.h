// Runs the built zebget binary as a child process, the way a user's shell would:
// with pipes (or one pseudo-terminal) for its output, a working folder, extra
// environment, and an optional SIGINT once a condition holds.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace zebnet::cli_test {

struct ChildOptions {
  std::string cwd;                      // empty: the test's own
  std::vector<std::string> env;         // "NAME=value", added to (or replacing in) ours
  bool terminal = false;                // stdin, stdout and stderr on one pseudo-terminal
  unsigned short columns = 100;         // terminal width
  std::function<bool()> interruptWhen;  // polled every few ms; SIGINT once it is true
  int interruptSignal = SIGINT;         // the signal sent then (SIGKILL: a crash)
  int timeoutSeconds = 120;             // then SIGKILL, reported as timedOut
  // On a terminal: once the output holds `prompt`, `answer` is typed, once.
  std::string prompt;
  std::string answer;
};

struct ChildResult {
  int exitCode = -1;  // -1 when killed by a signal
  int termSignal = 0;
  bool interrupted = false;  // the interrupt signal was sent
  bool timedOut = false;
  bool answered = false;  // the answer to the prompt was typed
  std::string out;        // stdout, or everything when on a terminal
  std::string err;        // stderr (empty on a terminal)
};

[[nodiscard]] ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                                   const ChildOptions& options = {});

// zebget as built next to the tests.
[[nodiscard]] ChildResult runZebget(const std::vector<std::string>& args,
                                    const ChildOptions& options = {});

}  // namespace zebnet::cli_test
