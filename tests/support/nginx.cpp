/*
 * Runs a real nginx on the loopback interface for a test, with its configuration, logs and
 * temporary files in a folder made for that one object. The constructor returns once a connection
 * to the chosen port succeeds; each attempt picks a port, writes the configuration, spawns the
 * process and polls it. Only a successful attempt stores the process id and port that stop() and
 * url() rely on. The log readers open files in that folder, so call them before the destructor
 * deletes it.
 */
#include "nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace zebnet::testing {
namespace {

constexpr int kStartAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(10);

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port the kernel just found free (another process may take it before
// nginx binds it; the start then tries another).
uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Port 0 makes the kernel choose, and getsockname then tells which port it took. A failure
  // leaves port at 0, which the constructor counts as a spent attempt.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = loopback(port);
  // Only the TCP connect is tried, without a TLS handshake or a request, so one probe serves both
  // schemes.
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string Nginx::program() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

Nginx::Nginx(NginxOptions options) : options_(std::move(options)) {
  const std::string binary = program();
  if (binary.empty()) throw std::runtime_error("nginx is not installed");
  std::string pattern = (std::filesystem::temp_directory_path() / "zebnet-nginx-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    const uint16_t port = freePort();
    if (port != 0 && tryStart(port)) return;
  }
  // The log has to be read before the folder goes, and the folder is removed here because a
  // constructor that throws gets no destructor call.
  const std::string log = errorLog();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  throw std::runtime_error("nginx did not start:\n" + log);
}

Nginx::~Nginx() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string Nginx::url(std::string_view path) const {
  return std::string(secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

std::string Nginx::errorLog() const {
  std::ifstream in(folder_ + "/error.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each line is the TLS reuse mark and the path, such as "r /a.bin" for a resumed session and ".
// /a.bin" for a new one. nginx writes it when the request ends; without logRequests the result is
// empty.
std::vector<std::string> Nginx::requestLog() const {
  std::ifstream in(folder_ + "/access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines start with nginx's connection number: "7 /a" and "7 /b" came over one kept-alive
// connection.
std::vector<std::string> Nginx::connectionLog() const {
  std::ifstream in(folder_ + "/connections.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Nginx::tryStart(uint16_t port) {
  const std::string conf = folder_ + "/nginx.conf";
  {
    // One process in the foreground, everything it writes inside our folder.
    std::ofstream out(conf);
    // Without a daemon or master the spawned pid is the server itself, so waitpid and the signals
    // in stop() reach it.
    out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "error_log " << folder_ << "/error.log warn;\n"
        << "pid " << folder_ << "/nginx.pid;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n";
    if (options_.logRequests) {
      out << "  log_format reuse '$ssl_session_reused $uri';\n"
          << "  access_log " << folder_ << "/access.log reuse;\n"
          << "  log_format conn '$connection $uri';\n"
          << "  access_log " << folder_ << "/connections.log conn;\n";
    } else {
      out << "  access_log off;\n";
    }
    out << "  default_type application/octet-stream;\n"
        << "  sendfile on;\n  keepalive_requests 100000;\n";
    // nginx creates these folders at start, and its built-in locations may not be writable for an
    // ordinary user.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      out << "  " << temp << "_temp_path " << folder_ << "/" << temp << ";\n";
    }
    out << "  server {\n    listen 127.0.0.1:" << port << (secure() ? " ssl" : "") << ";\n"
        << "    root " << options_.root << ";\n";
    // The limit holds per request, so parallel downloads add up: four at 1000 bytes/s get about
    // 4000 together.
    if (options_.limitRate != 0) out << "    limit_rate " << options_.limitRate << ";\n";
    if (secure()) {
      out << "    ssl_certificate " << options_.certFile << ";\n"
          << "    ssl_certificate_key " << options_.keyFile << ";\n";
      if (options_.logRequests) out << "    ssl_session_cache shared:resume:1m;\n";
    }
    out << "    location / { }\n  }\n}\n";
  }
  std::vector<std::string> words{program(), "-p", folder_ + "/",         "-c",
                                 conf,      "-e", folder_ + "/error.log"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string output = folder_ + "/output.log";
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;  // it gave up (port taken?)
    if (accepts(port)) {
      pid_ = pid;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running but not reachable in time: it is killed and reaped, so the next attempt starts
  // without a leftover process.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

void Nginx::stop() {
  // This also guards kill(), where a pid of 0 or -1 would signal a whole set of processes instead
  // of one.
  if (pid_ <= 0) return;
  // Fast shutdown: open connections are closed.  A single-process nginx
  // that takes the signal just before it waits for events sleeps on until
  // the next event, so the signal is sent again until it exits, and an
  // nginx that never does is killed.
  for (int attempt = 0; attempt < 50; ++attempt) {
    kill(pid_, SIGTERM);
    // Ten polls of 10 ms put about 100 ms between signals, so 50 rounds give about 5 s before
    // SIGKILL.
    for (int poll = 0; poll < 10; ++poll) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // Once reaped, the number may go to another process, so it is forgotten and a second
        // stop() does nothing.
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace zebnet::testing
