// A run on the scripted client and the fake clock, built as a started job
// has it (support/run_builder.h: session, the job's events and mutex,
// slots), for benchmarks that drive the engine's data path one call at a
// time.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/fake_clock.h"
#include "support/fake_net_client.h"
#include "support/raw_answer.h"
#include "support/run_builder.h"

namespace zebnet::bench {

class EngineRig {
 public:
  EngineRig()
      : path_(targetPath()),
        made_(testing::RunBuilder(clock, http)
                  .events()
                  .userAgent("bench")
                  .filePath(path_)
                  .targets({"http://mirror.test/file.bin"})
                  .build()),
        obj(*made_) {
    obj.run.mode().setScaledRetryLimit(kDefaultRetryLimit);
    obj.run.mode().setOpenConnections(1);
    obj.run.notifications().resetAnswer();
    obj.notifier.callback = [](uintptr_t, uint32_t, uintptr_t) -> int32_t { return 1; };
    obj.run.mirrors().forgetSpeeds(0, true);  // no speed measured yet
  }
  ~EngineRig() {
    (void)obj.run.targetFile().waitForWriter();  // a pass may have handed the file to the writer
    obj.run.targetFile().close();
    std::filesystem::remove(path_);
  }
  EngineRig(const EngineRig&) = delete;
  EngineRig& operator=(const EngineRig&) = delete;

  // Opens the target (the path the run's start value names).
  bool openTarget() {
    obj.run.targetFile().adopt(
        platform::File::CreateFileA(path_.c_str(), platform::Disposition::kCreateAlways));
    return obj.run.targetFile().handle() != nullptr;
  }

  testing::FakeClock clock;
  testing::FakeNetClient http;

 private:
  // The target, in memory-backed storage where there is some.
  static std::string targetPath() {
    const std::filesystem::path shm = "/dev/shm";
    const auto folder =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return (folder / ("zebnet-engine-bench-" + std::to_string(::getpid()))).string();
  }

  std::string path_;
  // After the clock and the client, so that it goes first: its end closes
  // what it holds through the client.
  std::unique_ptr<testing::TestRun> made_;

 public:
  // The run with its status and notifier.
  testing::TestRun& obj;
};

}  // namespace zebnet::bench
