// A download object on the fake client and the system clock, a temporary
// folder for target files, and a recording callback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diag/messages.h"
#include "job/download_object.h"
#include "support/expected_text.h"
#include "support/raw_answer.h"

namespace zebnet::testing {

struct Notification {
  uint32_t code;
  uintptr_t param;
  std::thread::id thread;
};

// Records every notification; userData points at the recorder.
class Recorder {
 public:
  static int32_t callback(uintptr_t userData, uint32_t code, uintptr_t param) {
    auto* self = reinterpret_cast<Recorder*>(userData);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->seen_.push_back({code, param, std::this_thread::get_id()});
    return self->answer_;
  }
  std::vector<Notification> seen() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }
  int count(uint32_t code) const {
    int n = 0;
    for (const auto& s : seen()) n += s.code == code ? 1 : 0;
    return n;
  }
  void setAnswer(int32_t answer) { answer_ = answer; }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> seen_;
  std::atomic<int32_t> answer_{1};
};

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zebnet-job-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    object_ =
        std::make_unique<::DownloadObject>(engine::Environment{&platform::systemClock(), &http_});
  }
  void TearDown() override {
    object_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A 404 for every request: a job that starts ends at once with -7.
  void answer404() {
    RawAnswer r;
    r.status = 404;
    http_.respondAlways(r);
  }

  DownParamEx block(const std::string& path, const char* urls) {
    path_ = path;
    DownParamEx b{};
    b.size = DOWNPARAMEX_SIZE_80;
    b.filePath = path_.c_str();
    b.urls = urls;
    b.userData = reinterpret_cast<uintptr_t>(&recorder_);
    return b;
  }
  std::string target(const std::string& name = "f.bin") const { return (dir_ / name).string(); }
  static void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  int32_t start(const DownParamEx& b) { return object_->startJob(&b, &Recorder::callback); }
  // Read under the writers' lock: a running job may be rewriting it.
  std::string message() const { return object_->status.messageCopy(); }

  FakeNetClient http_;
  Recorder recorder_;
  std::unique_ptr<::DownloadObject> object_;
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace zebnet::testing
