// A download object on the scripted client and the fake clock, wired as a
// run has it (session, the job's events and mutex, slots), for benchmarks
// that drive the engine's data path one call at a time.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "job/download_object.h"
#include "support/fake_clock.h"
#include "support/object_wiring.h"
#include "support/raw_answer.h"
#include "support/spec_edit.h"

namespace zebnet::bench {

class EngineRig {
 public:
  EngineRig() {
    static_cast<void>(testing::wireLikeAStartedJob(obj, http, "bench"));
    obj.run.mode().setScaledRetryLimit(kDefaultRetryLimit);
    obj.run.mode().setOpenConnections(1);
    obj.run.notifications().resetAnswer();
    obj.host.callback = [](uintptr_t, uint32_t, uintptr_t) -> int32_t { return 1; };
    const uint32_t index = obj.run.mirrors().count();
    net::Target target;
    target.host = "mirror.test";
    target.port = 80;
    target.path = "/file.bin";
    target.scheme = net::Scheme::kHttp;
    obj.run.mirrors().setTarget(index, std::move(target));
    obj.run.mirrors().forgetSpeeds(index, true);  // no speed measured yet
    obj.run.mirrors().setCount(index + 1);
  }
  ~EngineRig() {
    (void)obj.run.targetFile().waitForWriter();  // a pass may have handed the file to the writer
    obj.run.targetFile().close();
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  EngineRig(const EngineRig&) = delete;
  EngineRig& operator=(const EngineRig&) = delete;

  // The target, in memory-backed storage where there is some.
  bool openTarget() {
    const std::filesystem::path shm = "/dev/shm";
    const auto folder =
        std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    path_ = (folder / ("zebnet-engine-bench-" + std::to_string(::getpid()))).string();
    obj.run.targetFile().adopt(
        platform::File::CreateFileA(path_.c_str(), platform::Disposition::kCreateAlways));
    std::snprintf(zebnet::testing::editSpec(obj.run)->filePath, sizeof obj.run.spec().filePath,
                  "%s", path_.c_str());
    return obj.run.targetFile().handle() != nullptr;
  }

  testing::FakeClock clock;
  testing::FakeNetClient http;
  // Last, so that it goes first: its cleanup closes what it holds through
  // the client.
  DownloadObject obj{engine::Environment{&clock, &http}};

 private:
  std::string path_;
};

}  // namespace zebnet::bench
