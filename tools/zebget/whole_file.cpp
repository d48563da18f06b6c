/*
 * Reads a descriptor or a named file to its end in pieces of up to 64 KiB, starting a read again
 * when a signal interrupts it.
 */
#include "whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zebnet::zebget {

int readAll(int fd, std::string& out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

int readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Held as a value, so close() cannot change it.
  const int error = readAll(fd, out);
  ::close(fd);
  return error;
}

}  // namespace zebnet::zebget
