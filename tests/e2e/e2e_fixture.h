// End-to-end fixture: the real library (real client, real clock) through the
// public interface, against the fault-injecting test server on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpd/test_server.h"
#include "zebnet.h"

namespace zebnet::e2e {

// Collects the notifications of a job; the callback's answer can be scripted.
class Watcher {
 public:
  // userData carries the Watcher's address, as block() sets it. For codes 5 to 9 a non-zero param
  // is read as a C string and copied as the host; for other codes it is ignored.
  static int32_t ZN_CALLBACK callback(uintptr_t userData, uint32_t code, uintptr_t param) {
    auto* self = reinterpret_cast<Watcher*>(userData);
    std::string host;
    if (code >= 5 && code <= 9 && param != 0) host = reinterpret_cast<const char*>(param);
    std::function<int32_t(uint32_t)> answer;
    {
      std::lock_guard<std::mutex> guard(self->mutex_);
      self->codes_.push_back(code);
      if (!host.empty()) self->hosts_.push_back(host);
      // Copied out so that it runs without the lock: a script may then call codes() or
      // setAnswer(), which would otherwise deadlock on the non-recursive mutex_.
      answer = self->answer_;
    }
    return answer ? answer(code) : 1;
  }
  void setAnswer(std::function<int32_t(uint32_t)> answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<uint32_t> codes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return codes_;
  }
  std::vector<std::string> hosts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return hosts_;
  }
  int count(uint32_t code) const {
    int n = 0;
    // codes() takes the lock and returns a copy, so count must not hold mutex_ itself.
    for (uint32_t c : codes()) n += c == code;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> codes_;
  std::vector<std::string> hosts_;
  std::function<int32_t(uint32_t)> answer_;
};

struct Outcome {
  int32_t error = 0;
  std::string message;
};

class E2eTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Process id and test name keep tests running in parallel apart; remove_all clears what an
    // earlier process with the same id left.
    dir_ = std::filesystem::temp_directory_path() /
           ("zebnet-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    handle_ = HttpCreateDownloadObj();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // Done while watcher_ and the strings behind the block still exist, as members are destroyed
    // after TearDown.
    HttpDeleteDownloadObj(handle_);
    std::filesystem::remove_all(dir_);
  }

  std::string target(const std::string& name = "f.bin") const { return (dir_ / name).string(); }

  // The returned block points into urls_ and path_, so it is good until the next call to block(),
  // which reassigns both. Fields not set here are zero.
  DownParamEx block(const std::string& urls, uint32_t connections = 5) {
    urls_ = urls;
    path_ = target();
    DownParamEx b{};
    b.size = DOWNPARAMEX_SIZE_80;
    b.filePath = path_.c_str();
    b.urls = urls_.c_str();
    b.connections = connections;
    b.userData = reinterpret_cast<uintptr_t>(&watcher_);
    return b;
  }

  // Starts, waits for the end, collects.
  Outcome run(const DownParamEx& b) {
    EXPECT_EQ(HttpDownloadExA(handle_, &b, &Watcher::callback), 1);
    HttpWait(handle_);
    return outcome();
  }
  Outcome outcome() {
    Outcome o;
    const char* text = nullptr;
    o.error = HttpGetLastError(handle_, &text);
    // The text is copied at once, so an Outcome does not depend on the library's buffer; null
    // becomes an empty message.
    o.message = text != nullptr ? text : "";
    return o;
  }
  bool eventuallyPublic(const std::function<bool()>& pred) { return eventually(pred); }

  // Polls until pred holds or the limit passes.
  static bool eventually(const std::function<bool()>& pred, int limitMs = 10000) {
    // Counts sleeps, not time spent in pred: the default limit gives 2000 checks 5 ms apart, then
    // a last one after the loop.
    for (int waited = 0; waited < limitMs; waited += 5) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }

  // True when the file at path holds exactly the generated content.
  static ::testing::AssertionResult sameAsServed(const std::string& path, uint32_t seed,
                                                 uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ::testing::AssertionFailure() << "no file " << path;
    const auto actual = std::filesystem::file_size(path);
    if (actual != size) return ::testing::AssertionFailure() << "size " << actual << " != " << size;
    // Compares in pieces of at most 1 MiB, so 3000001 bytes take two full ones and one of 902849.
    // A size of 0 skips the loop and succeeds.
    std::vector<char> got(1 << 20);
    uint64_t offset = 0;
    while (offset < size) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(got.size(), size - offset));
      in.read(got.data(), static_cast<std::streamsize>(n));
      const std::string want = httpd::contentOf(seed, offset, n);
      if (std::memcmp(got.data(), want.data(), n) != 0) {
        // Bytes are searched singly just in a piece known to differ, to report the first wrong
        // offset.
        for (size_t i = 0; i < n; ++i) {
          if (got[i] != want[i])
            return ::testing::AssertionFailure() << "differs at " << offset + i;
        }
      }
      offset += n;
    }
    return ::testing::AssertionSuccess();
  }

  httpd::TestServer server_;
  Watcher watcher_;
  DownloadHandle handle_ = nullptr;
  std::filesystem::path dir_;
  std::string urls_, path_;
};

}  // namespace zebnet::e2e
