// Every failed start is reported the same way: code and text, notification 4
// once on the caller's thread, everything released, result 1.  A failed
// start deletes the target only if it created or emptied it itself.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <thread>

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
  EXPECT_EQ(object.run.session, nullptr);
  EXPECT_EQ(object.run.lock, nullptr);
  EXPECT_EQ(object.run.stopEvent, nullptr);
  EXPECT_EQ(object.run.file, nullptr);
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
    EXPECT_EQ(object.run.continueFlag, 1u);
  }
}

TEST_F(JobTest, WidePathWithoutGbkFormCreatesNoFile) {
  const std::string dirUtf8 = dir_.string();
  const std::u16string path = platform::utf8ToUtf16(dirUtf8 + "/smile\xF0\x9F\x98\x80.bin");
  DownParamExW w{};
  w.size = DOWNPARAMEX_SIZE_80;
  w.filePath = path.c_str();
  w.urls = u"http://a/f";
  DownloadHandle h = object_.get();
  EXPECT_EQ(HttpDownloadExW(h, &w, nullptr), 1);
  EXPECT_EQ(object_->status.code(), EILSEQ);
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
