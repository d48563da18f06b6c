// Prints the MD5 digest of a file the way md5sum does, computed by the
// library's digestOfFile: the subject of bench/md5_compare.sh.
#include <cstdio>

#include "resume/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  uint8_t digest[16];
  zebnet::Md5Context md5;
  if (md5.digestOfFile(argv[1], digest) == 0) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  for (uint8_t b : digest) std::printf("%02x", b);
  std::printf("  %s\n", argv[1]);
  return 0;
}
