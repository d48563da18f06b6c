// The resume/verify digest over a file in memory-backed storage: what the
// MD5 step of a finished job costs per byte, without the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "resume/md5.h"

namespace {

constexpr size_t kFileBytes = size_t{64} << 20;

std::filesystem::path scratchFolder() {
  const std::filesystem::path shm = "/dev/shm";
  return std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
}

// A 64 MiB file of varied bytes, removed when the benchmark ends.
class DigestFile {
 public:
  DigestFile() : path_(scratchFolder() / ("zebnet-md5-bench-" + std::to_string(::getpid()))) {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream out(path_, std::ios::binary);
    for (size_t done = 0; done < kFileBytes; done += block.size()) out << block;
  }
  ~DigestFile() { std::filesystem::remove(path_); }
  DigestFile(const DigestFile&) = delete;
  DigestFile& operator=(const DigestFile&) = delete;
  [[nodiscard]] std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void BM_DigestOfFile(benchmark::State& state) {
  const DigestFile file;
  const std::string path = file.path();
  uint8_t digest[16];
  for (auto _ : state) {
    zebnet::Md5Context md5;
    if (md5.digestOfFile(path.c_str(), digest) == 0) {
      state.SkipWithError("the file cannot be read");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_DigestOfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
