// Every failed start is reported the same way: code and text, notification 4
// once on the caller's thread, everything released, result 1.  A failed
// start deletes the target only if it created or emptied it itself.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <iterator>
#include <thread>
#include <vector>

#include "job_fixture.h"
#include "platform/codepage.h"

namespace zebnet::testing {
namespace {

void expectReportedAndReleased(const Recorder& recorder, const FakeNetClient& http,
                               const DownloadObject& object) {
  ASSERT_EQ(recorder.seen().size(), 1u);
  EXPECT_EQ(recorder.seen()[0].code, 4u);
  EXPECT_EQ(recorder.seen()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(object.status.state, 4u);
  EXPECT_EQ(http.openSessions(), 0);
  EXPECT_EQ(http.openRequests(), 0);
  EXPECT_EQ(object.run.requests().session(), nullptr);
  EXPECT_EQ(object.run.mutex(), nullptr);
  EXPECT_EQ(object.run.stopEvent(), nullptr);
  EXPECT_EQ(object.run.targetFile().handle(), nullptr);
  EXPECT_EQ(object.host.callback, nullptr);
}

TEST_F(JobTest, SessionFailure) {
  http_.setSessionError(8);
  EXPECT_EQ(start(block(target(), "http://a/f")), 1);
  EXPECT_EQ(object_->status.code(), 8);
  EXPECT_EQ(message(), expectedText(diag::Msg::kOpenSessionFailed, 8));
  expectReportedAndReleased(recorder_, http_, *object_);
  // Raised for the job, restored by the cleanup.
  EXPECT_EQ(http_.maxConnsSets(), (std::vector<uint32_t>{2 + 5 * kDefaultConnections, 2}));
  EXPECT_EQ(http_.maxConnsPerServer(), 2u);
  EXPECT_FALSE(exists(target()));  // created by this start, so removed again
}

TEST_F(JobTest, TargetInAMissingFolderFailsWithTheCreateMessage) {
  const std::string path = (dir_ / "missing" / "f.bin").string();
  EXPECT_EQ(start(block(path, "http://a/f")), 1);
  EXPECT_EQ(object_->status.code(), ENOENT);
  EXPECT_EQ(message(), expectedText(diag::Msg::kCreateFileFailed, path.c_str(), ENOENT));
  expectReportedAndReleased(recorder_, http_, *object_);
}

TEST_F(JobTest, TargetLockedByAnotherJobIsRefusedAndLeftIntact) {
  auto other = platform::File::CreateFileA(target().c_str(), platform::Disposition::kOpenAlways);
  ASSERT_NE(other, nullptr);
  uint32_t done = 0;
  ASSERT_TRUE(other->WriteFile("other job", 9, &done));
  EXPECT_EQ(start(block(target(), "http://a/f")), 1);
  EXPECT_NE(object_->status.code(), 0);
  EXPECT_EQ(message(),
            expectedText(diag::Msg::kCreateFileFailed, target().c_str(), object_->status.code()));
  other.reset();
  EXPECT_EQ(std::filesystem::file_size(target()), 9u);  // neither emptied nor deleted
}

TEST_F(JobTest, FailedStartDeletesOnlyWhatItCreatedOrEmptied) {
  struct Case {
    const char* name;
    bool existing;
    uint32_t resume;
    bool failAfterOpen;  // else the URL group fails before the file is touched
    bool keptAfter;
  };
  constexpr Case kCases[] = {
      {"bad url, existing file", true, 0, false, true},
      {"resume opened an existing partial file", true, 1, true, true},
      {"resume created the file", false, 1, true, false},
      {"emptied an existing file", true, 0, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    if (c.existing) writeFile(target(), "partial");
    FakeNetClient http;
    if (c.failAfterOpen) http.setSessionError(8);
    DownloadObject object(engine::Environment{&platform::systemClock(), &http});
    DownParamEx b = block(target(), c.failAfterOpen ? "http://a/f" : "gopher:::bad");
    b.resume = c.resume;
    EXPECT_EQ(object.startJob(&b, nullptr), 1);
    EXPECT_NE(object.status.code(), 0);
    EXPECT_EQ(exists(target()), c.keptAfter);
    EXPECT_EQ(object.status.state, 4u);  // no callback: the state still follows
    EXPECT_EQ(object.run.notifications().continueFlag(), 1u);
  }
}

// Starts a one-connection wide job on the object (userData: the recorder).
int32_t startWideJob(::DownloadObject& object, const std::u16string& path, Recorder& recorder) {
  DownParamExW w{};
  w.size = DOWNPARAMEX_SIZE_80;
  w.filePath = path.c_str();
  w.urls = u"http://a/f";
  w.connections = 1;
  w.userData = reinterpret_cast<uintptr_t>(&recorder);
  return HttpDownloadExW(&object, &w, &Recorder::callback);
}

// The names on disk in the folder, as their bytes.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The wide start names the file exactly as the host did, GBK or not; a job
// that fails after creating it deletes it under that same name.
TEST_F(JobTest, WidePathIsCreatedUnderItsExactUtf8Name) {
  struct Case {
    const char* name;  // UTF-8
    bool fails;        // the server answers 404
  };
  constexpr Case kCases[] = {
      {"\xD9\x85\xD9\x84\xD9\x81.bin", false},  // Arabic
      {"\xF0\x9F\x98\x80.bin", false},          // emoji
      {"\xE4\xB8\x8B\xE8\xBD\xBD.bin", false},  // Chinese, which GBK holds
      {"\xD9\x85\xD9\x84\xD9\x81.bin", true},  {"\xF0\x9F\x98\x80.bin", true},
  };
  Recorder recorders[std::size(kCases)];
  for (size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    SCOPED_TRACE(::testing::Message() << c.name << (c.fails ? " 404" : " 200"));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    FakeNetClient http;
    RawAnswer answer;
    answer.status = c.fails ? 404 : 200;
    if (!c.fails) {
      answer.headers = {{"Content-Length", "5"}};
      answer.body = "hello";
    }
    http.respondAlways(answer);
    ::DownloadObject object(engine::Environment{&platform::systemClock(), &http});
    const std::string utf8 = dir_.string() + "/" + c.name;
    EXPECT_EQ(startWideJob(object, platform::utf8ToUtf16(utf8), recorders[k]), 1);
    ASSERT_TRUE(object.waitAndCleanup(platform::kInfinite));
    if (c.fails) {
      EXPECT_EQ(object.status.code(), -7);
      EXPECT_TRUE(std::filesystem::is_empty(dir_));
      continue;
    }
    EXPECT_EQ(object.status.code(), 0);
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{c.name});
    EXPECT_EQ(std::filesystem::file_size(utf8), 5u);
  }
}

// The resume's exists check looks under the same exact name: a partial file
// there is opened, not taken for one this start created, and a failed job
// leaves it as it was.
TEST_F(JobTest, WideResumeKeepsAnExistingPartialFileUnderItsUtf8Name) {
  answer404();
  const std::string utf8 = dir_.string() + "/\xD9\x85\xD9\x84\xD9\x81.bin";
  writeFile(utf8, "partial");
  const std::u16string path = platform::utf8ToUtf16(utf8);
  DownParamExW w{};
  w.size = DOWNPARAMEX_SIZE_80;
  w.filePath = path.c_str();
  w.urls = u"http://a/f";
  w.connections = 1;
  w.resume = 1;
  w.userData = reinterpret_cast<uintptr_t>(&recorder_);
  EXPECT_EQ(HttpDownloadExW(object_.get(), &w, &Recorder::callback), 1);
  ASSERT_TRUE(object_->waitAndCleanup(platform::kInfinite));
  EXPECT_EQ(object_->status.code(), -7);
  ASSERT_TRUE(exists(utf8));
  EXPECT_EQ(std::filesystem::file_size(utf8), 7u);
}

// A path that is not valid UTF-16 names no file: the start fails as a file
// that cannot be created, with '?' for the surrogate in the message.
TEST_F(JobTest, WidePathWithALoneSurrogateCreatesNoFile) {
  std::u16string path = platform::utf8ToUtf16(dir_.string() + "/a");
  path += static_cast<char16_t>(0xD800);
  for (const std::u16string& p : {path, path + u".bin"}) {
    Recorder recorder;
    EXPECT_EQ(startWideJob(*object_, p, recorder), 1);
    EXPECT_EQ(object_->status.code(), EILSEQ);
    const std::string gbk = dir_.string() + (p.size() == path.size() ? "/a?" : "/a?.bin");
    EXPECT_EQ(message(), expectedText(diag::Msg::kCreateFileFailed, gbk.c_str(), EILSEQ));
    expectReportedAndReleased(recorder, http_, *object_);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

// The bound counts the GBK form, '?' for each character GBK has not; the
// UTF-8 name has a bound of its own, the system's.
TEST_F(JobTest, WidePathOverEitherBoundFailsAsTooLong) {
  const std::string folder = dir_.string() + "/";
  const std::string arabic = "\xD9\x85";  // U+0645: '?' in GBK
  std::string utf8 = folder;
  for (int i = 0; i < 100; ++i) utf8 += arabic;
  utf8 += std::string(kFilePathMax + 1 - folder.size() - 100, 'w');
  std::string gbk = folder + std::string(100, '?');
  gbk += std::string(kFilePathMax + 1 - folder.size() - 100, 'w');
  ASSERT_EQ(gbk.size(), kFilePathMax + 1);
  Recorder recorder;
  EXPECT_EQ(startWideJob(*object_, platform::utf8ToUtf16(utf8), recorder), 1);
  EXPECT_EQ(object_->status.code(), ENAMETOOLONG);
  EXPECT_EQ(
      message(),
      expectedText(diag::Msg::kCreateFileFailed, gbk.c_str(), ENAMETOOLONG).substr(0, kMessageMax));
  expectReportedAndReleased(recorder, http_, *object_);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  // No GBK form within its bound has a UTF-8 form beyond PATH_MAX (four bytes
  // at most for each '?'), so the start's own seam carries that case.
  const std::string shortGbk = folder + "x.bin";
  const std::string longUtf8 = folder + std::string(PATH_MAX, 'x');
  const WidePath wide{longUtf8.c_str()};
  Recorder second;
  DownParamEx b = block(shortGbk, "http://a/f");
  b.userData = reinterpret_cast<uintptr_t>(&second);
  EXPECT_EQ(object_->startJob(&b, &Recorder::callback, &wide), 1);
  EXPECT_EQ(object_->status.code(), ENAMETOOLONG);
  EXPECT_EQ(message(), expectedText(diag::Msg::kCreateFileFailed, shortGbk.c_str(), ENAMETOOLONG));
  expectReportedAndReleased(second, http_, *object_);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// A path over the bound is refused whole, narrow or wide: the cut copy would
// name another file.  The bound counts GBK bytes, so the wide cases mix in
// two-byte characters.
TEST_F(JobTest, PathOverTheBoundFailsWithTheCreateMessageAndCreatesNothing) {
  struct Case {
    size_t bytes;  // of the whole path in GBK
    bool wide;
    bool accepted;
  };
  constexpr Case kCases[] = {
      {259, false, true}, {260, false, true}, {261, false, false}, {4000, false, false},
      {260, true, true},  {261, true, false}, {262, true, false},  {4000, true, false},
  };
  RawAnswer ok;
  ok.headers = {{"Content-Length", "5"}};
  ok.body = "hello";
  http_.respondAlways(ok);
  const std::string folder = dir_.string() + "/";
  // Two GBK bytes, three UTF-8 bytes: the wide names stay under the 255-byte
  // limit of one name on disk.
  const std::string wideChar = "\xE4\xB8\xAD";  // U+4E2D
  // One recorder per case, alive to the end: a start wrongly taken on must
  // not call into a recorder that is gone.
  Recorder recorders[std::size(kCases)];
  for (size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    Recorder& recorder = recorders[k];
    SCOPED_TRACE(::testing::Message() << c.bytes << (c.wide ? " wide" : " narrow"));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const size_t nameBytes = c.bytes - folder.size();
    std::string utf8 = folder;
    std::string gbk = folder;
    if (c.wide) {
      const size_t pairs = std::min<size_t>(nameBytes / 2, 60);
      for (size_t i = 0; i < pairs; ++i) {
        utf8 += wideChar;
        gbk += "\xD6\xD0";
      }
      utf8 += std::string(nameBytes - 2 * pairs, 'w');
      gbk += std::string(nameBytes - 2 * pairs, 'w');
    } else {
      utf8 += std::string(nameBytes, 'n');
      gbk = utf8;
    }
    ASSERT_EQ(gbk.size(), c.bytes);
    int32_t result = 0;
    if (c.wide) {
      const std::u16string path = platform::utf8ToUtf16(utf8);
      DownParamExW w{};
      w.size = DOWNPARAMEX_SIZE_80;
      w.filePath = path.c_str();
      w.urls = u"http://a/f";
      w.connections = 1;
      w.userData = reinterpret_cast<uintptr_t>(&recorder);
      result = HttpDownloadExW(object_.get(), &w, &Recorder::callback);
    } else {
      DownParamEx b = block(gbk, "http://a/f");
      b.connections = 1;
      b.userData = reinterpret_cast<uintptr_t>(&recorder);
      result = start(b);
    }
    EXPECT_EQ(result, 1);
    if (c.accepted) {
      ASSERT_TRUE(object_->waitAndCleanup(platform::kInfinite));
      EXPECT_EQ(object_->status.code(), 0);
      ASSERT_TRUE(exists(utf8));  // under its whole name
      EXPECT_EQ(std::filesystem::file_size(utf8), 5u);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                              std::filesystem::directory_iterator()),
                1);
      continue;
    }
    EXPECT_EQ(object_->status.code(), ENAMETOOLONG);
    EXPECT_EQ(message(), expectedText(diag::Msg::kCreateFileFailed, gbk.c_str(), ENAMETOOLONG)
                             .substr(0, kMessageMax));
    expectReportedAndReleased(recorder, http_, *object_);
    ASSERT_TRUE(object_->waitAndCleanup(platform::kInfinite));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

TEST_F(JobTest, SecondStartWhileAJobIsHeldIsRefused) {
  RawAnswer stall;
  stall.status = 200;
  stall.headers = {{"Content-Length", "100000"}};
  stall.body = std::string(10, 'x');
  stall.stallAfterBody = true;
  http_.respondAlways(stall);
  DownParamEx b = block(target(), "http://a/f");
  // One connection, and the second start only once the first answer is in:
  // the running job then only waits, so nothing of its own (a server search,
  // a length check on another connection) lands in the error and message the
  // refused start leaves.
  b.connections = 1;
  ASSERT_EQ(start(b), 1);
  for (int waited = 0; recorder_.count(1) == 0 && waited < 10000; waited += 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(recorder_.count(1), 1);
  EXPECT_EQ(start(b), 0);
  EXPECT_EQ(object_->status.code(), 0);
  EXPECT_EQ(message(), expectedText(diag::Msg::kSuccess));
  object_->cancelJob();
  EXPECT_TRUE(object_->waitAndCleanup(platform::kInfinite));
  EXPECT_EQ(object_->status.code(), -5);
  EXPECT_EQ(start(b), 1);  // collected: the next start is accepted
  object_->resetJob();
}

}  // namespace
}  // namespace zebnet::testing
