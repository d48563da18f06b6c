// The server-test object plus a target file, a recording callback and
// helpers to send a scripted response on a slot and serve its completions.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "support/mirror_setup.h"
#include "support/server_fixture.h"

namespace zebnet::testing {

// Every notification with the host name it pointed at.
struct Seen {
  uint32_t code;
  std::string host;
  bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.code << ":" << s.host;
}

// Bytes that differ from position to position, so misplaced data shows.
inline std::string pattern(size_t size, size_t from = 0) {
  std::string out(size, '\0');
  for (size_t k = 0; k < size; ++k) out[k] = static_cast<char>('a' + (from + k) * 7 % 26);
  return out;
}

class ResponseTest : public ServerTest {
 protected:
  void SetUp() override {
    // A parameterised test's name holds a '/' ("Name/case"): taken as it
    // is, it would make a folder inside a folder, and the tear-down would
    // leave the outer one behind in the system's temporary folder.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() /
           ("zebnet-response-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "target.bin").string();
    ServerTest::SetUp();
  }
  // The run writes to the test's own file (a case may name another).
  [[nodiscard]] RunBuilder builder() override { return ServerTest::builder().filePath(path_); }
  void prepare() override {
    ServerTest::prepare();
    openTarget(path_.c_str(), platform::Disposition::kCreateAlways);
    obj.notifier.callback = &ResponseTest::record;
    obj.notifier.userData = reinterpret_cast<uintptr_t>(this);
    obj.run.notifications().resetAnswer();
    obj.run.mode().setAwaitingFirstResponse(0);
    obj.run.mode().setSingleStream(0);
    obj.run.figures().setStart(7);
  }
  void TearDown() override {
    (void)obj.run.targetFile().waitForWriter();  // a pass may have handed the file to the writer
    obj.run.targetFile().close();
    std::filesystem::remove_all(dir_);
  }

  // For tests that drive the run pass by pass with step(): the loop waits
  // on the stop event too, and a wait with a time-out polls for at most a
  // real millisecond, so a pass never sleeps long while fake time stands.
  void readyForSteps() {
    obj.run.setStopEvent(platform::Event::create());
    ASSERT_TRUE(obj.run.stopEvent());
    clock.setRealSlice(1);
  }

  // Opens `path` as the run's file (the path its messages name is the start
  // value's: builder(), restart()).
  void openTarget(const char* path, platform::Disposition how) {
    obj.run.targetFile().adopt(platform::File::CreateFileA(path, how));
    ASSERT_TRUE(obj.run.targetFile().handle()) << path;
  }

  // A run with several connections over a file of `length` bytes: segment
  // 0 is [0, first) and done, segment 1 is [first, length) from its start.
  void twoSegments(uint64_t first, uint64_t length) {
    obj.run.mode().setOpenConnections(2);
    obj.status.contentLength = length;
    obj.run.plan()[0] = Segment{0, first, first, -1};
    obj.run.plan()[1] = Segment{first, length, first, -1};
  }

  // Sends a request for `segment` on `slot`, answered with `response`.
  void send(uint32_t slot, uint32_t segment, const RawAnswer& response) {
    http.respondAlways(response);
    ASSERT_TRUE(obj.run.requests().issueRequest(slot, segment));
  }

  // One completion; the bytes written are added to written_.
  uint32_t complete(uint32_t slot) {
    uint64_t bytes = 99;
    const uint32_t result = obj.run.responses().handleCompletion(slot, &bytes);
    written_ += bytes;
    return result;
  }

  // Completions while the handler reports a pending read and a completion
  // has been signalled; the last result.
  uint32_t drain(uint32_t slot) {
    uint32_t result = complete(slot);
    while (result == kResultReading && obj.run.slots().event(slot)->isSet()) {
      obj.run.slots().event(slot)->Reset();
      result = complete(slot);
    }
    return result;
  }

  [[nodiscard]] std::string fileBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static int32_t record(uintptr_t self, uint32_t code, uintptr_t param) {
    auto* test = reinterpret_cast<ResponseTest*>(self);
    const char* host = reinterpret_cast<const char*>(param);
    test->seen_.push_back({code, host != nullptr ? host : ""});
    return test->answer_;
  }

  std::filesystem::path dir_;
  std::string path_;
  std::vector<Seen> seen_;
  int32_t answer_ = 1;
  uint64_t written_ = 0;
};

}  // namespace zebnet::testing
