/*
 * Runs a program to its end and gathers what it wrote and how it ended. runChild has makeImage
 * copy arguments and environment into one block and forks; the child passes that block to
 * execChild, which does not return. The parent then loops: it drains the output, watches for the
 * exit, types the prompt's answer, and sends the interrupt or the timeout's kill. A failed pipe or
 * fork gives the default result, exit code -1.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace zebnet::cli_test {
namespace {

// Everything the child needs, prepared before fork(): after it only
// async-signal-safe calls may run, since the test process has threads.
struct ExecImage {
  // Owns the text that argv and envp point into. Moving the image keeps those pointers valid; a
  // copy's would still refer to the original.
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

ExecImage makeImage(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv) {
  ExecImage image;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& extra : extraEnv) {
      // The '=' is part of the comparison: an extra HOME=/x replaces HOME=/root but leaves
      // HOMEPATH=/y alone.
      const size_t eq = extra.find('=');
      if (entry.compare(0, eq + 1, extra, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  image.strings.push_back(program);
  image.strings.insert(image.strings.end(), args.begin(), args.end());
  const size_t argc = image.strings.size();
  image.strings.insert(image.strings.end(), env.begin(), env.end());
  // Pointers are taken only once strings is complete, since growing it later could move the text
  // they point to.
  for (size_t i = 0; i < image.strings.size(); ++i) {
    (i < argc ? image.argv : image.envp).push_back(image.strings[i].data());
  }
  image.argv.push_back(nullptr);
  image.envp.push_back(nullptr);
  return image;
}

[[noreturn]] void execChild(const ExecImage& image, const std::string& cwd) {
  // _exit skips the exit handlers and stdio buffers inherited from the test process. 126 stands
  // for a folder that can't be entered, 127 for a failed execve.
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  ::execve(image.argv[0], image.argv.data(), image.envp.data());
  ::_exit(127);
}

// Reads what is available; false at the end of the stream.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // Zero bytes ends a pipe; on Linux a pseudo-terminal's master fails with EIO instead once the
  // child's side is closed, which ends the stream too.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  ChildResult result;
  const ExecImage image = makeImage(program, args, options.env);
  int outFd = -1;
  int errFd = -1;
  pid_t pid = -1;
  if (options.terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = options.columns;
    int master = -1;
    pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) execChild(image, options.cwd);
    outFd = master;
  } else {
    int outPipe[2];
    int errPipe[2];
    // The flag closes the child's spare pipe ends at execve; the copies dup2 makes on 1 and 2
    // don't carry it and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    pid = ::fork();
    if (pid == 0) {
      // A session of its own: no controlling terminal, as under cron or CI,
      // whatever terminal the tests were started from.
      ::setsid();
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, 0);
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      execChild(image, options.cwd);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends had to be closed first, or its own copies would keep the end of the
    // stream from ever showing.
    outFd = outPipe[0];
    errFd = errPipe[0];
  }
  if (pid < 0) return result;

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool outOpen = true;
  bool errOpen = errFd >= 0;
  int status = 0;
  bool reaped = false;
  // Output can outlast the exit and the exit can come after the output, so both are awaited. The
  // 10 ms poll keeps the checks below running while the child is silent.
  while (outOpen || errOpen || !reaped) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outOpen) fds[count++] = {outFd, POLLIN, 0};
    if (errOpen) fds[count++] = {errFd, POLLIN, 0};
    ::poll(fds, count, 10);
    for (nfds_t i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (fds[i].fd == outFd && !drain(outFd, result.out)) outOpen = false;
      if (fds[i].fd == errFd && !drain(errFd, result.err)) errOpen = false;
    }
    // Once reaped, the pid may belong to another process, so the kills below all test this flag.
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    // The whole output so far is searched, so a prompt split between two reads is still found.
    if (options.terminal && !result.answered && !options.prompt.empty() &&
        result.out.find(options.prompt) != std::string::npos) {
      result.answered = ::write(outFd, options.answer.data(), options.answer.size()) ==
                        static_cast<ssize_t>(options.answer.size());
    }
    if (!reaped && !result.interrupted && options.interruptWhen && options.interruptWhen()) {
      ::kill(pid, options.interruptSignal);
      result.interrupted = true;
    }
    // The loop goes on after the kill until the child is reaped, so a timeout also shows as
    // termSignal SIGKILL.
    if (!reaped && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
    }
  }
  ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

ChildResult runZebget(const std::vector<std::string>& args, const ChildOptions& options) {
  return runChild(ZEBGET_PATH, args, options);
}

}  // namespace zebnet::cli_test
