// Reading a small file whole (a URL list, a .netrc) with plain system calls.
// The C++ streams would do, but they bring the standard streams' start-up
// with them, which costs every zebget run about half a MiB of memory, the
// runs that read no file included.
#pragma once

#include <string>

namespace zebnet::zebget {

// Appends everything up to the end of `fd` to `out`; 0, or the errno of the
// failed read.
[[nodiscard]] int readAll(int fd, std::string& out);

// The whole of the file at `path` into `out` (emptied first); 0, or the
// errno of the failed open or read.
[[nodiscard]] int readWholeFile(const std::string& path, std::string& out);

}  // namespace zebnet::zebget
