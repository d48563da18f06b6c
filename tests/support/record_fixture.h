// A test run (support/run_builder.h, on the fake clock and the fake client)
// with a real target file in a temporary folder, and a builder for partial files with hand-made
// resume records, valid or not.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "diag/messages.h"
#include "resume/md5.h"
#include "resume/trailer.h"
#include "support/expected_text.h"
#include "support/fake_clock.h"
#include "support/fake_net_client.h"
#include "support/resume_fixture.h"
#include "support/run_builder.h"

namespace zebnet::testing {

// What a crafted record says; by default a consistent record for its file.
struct RecordShape {
  uint64_t fileLength = 1000000;
  std::vector<resume::RecordEntry> entries = {{0, 500000, 300000, -1},
                                              {500000, 1000000, 600000, -1}};
  std::string tag = "job-1";
  bool overrideLength = false;
  uint64_t lengthField = 0;
  bool overrideCount = false;
  uint32_t countField = 0;
  bool corruptDigest = false;
  uint32_t magic = resume::kMagic;
  size_t appended = 0;  // bytes added after the record
};

// File data (a pattern), then the table and the trailer at the very end.
inline Bytes craftPartialFile(const RecordShape& shape) {
  Bytes file = patternBytes(shape.fileLength, 4242);
  const auto n = static_cast<uint32_t>(shape.entries.size());
  Bytes table(n * resume::kEntrySize);
  resume::encodeTable(shape.entries.data(), n, table.data());
  resume::ResumeTrailer t =
      resume::makeTrailer(table.data(), n, shape.fileLength, shape.tag.c_str());
  if (shape.overrideLength) t.contentLength = shape.lengthField;
  if (shape.overrideCount) t.segmentCount = shape.countField;
  if (shape.corruptDigest) t.tableDigest[15] ^= 0x01;
  t.magic = shape.magic;
  uint8_t raw[resume::kTrailerSize];
  resume::encodeTrailer(t, raw);
  const size_t recordAt = file.size() - resume::kTrailerSize;
  std::memcpy(file.data() + recordAt - table.size(), table.data(), table.size());
  std::memcpy(file.data() + recordAt, raw, sizeof raw);
  file.resize(file.size() + shape.appended, 0x5A);
  return file;
}

class RecordTest : public ::testing::Test {
 protected:
  RecordTest() : path_(dir_.file("target.bin")) {}

  // The start value of a job on the target path, with resume on and the
  // job's tag.
  [[nodiscard]] RunBuilder builder(const char* tag = "job-1") {
    RunBuilder made(clock_, http_);
    made.filePath(path_).tag(tag).resume();
    return made;
  }
  // A fresh run of that job.
  std::unique_ptr<TestRun> makeObject(const char* tag = "job-1") { return builder(tag).build(); }
  // Puts `content` at the target path and opens it as the object's file.
  void openTarget(TestRun& object, const Bytes& content) {
    writeBytes(path_, content);
    object.run.targetFile().adopt(
        platform::File::CreateFileA(path_.c_str(), platform::Disposition::kOpenAlways));
    ASSERT_NE(object.run.targetFile().handle(), nullptr) << "errno " << errno;
  }
  // As openTarget, the file opened as a job's start opens an existing one:
  // it may not change until a server has answered.
  void openExistingTarget(TestRun& object, const Bytes& content) {
    writeBytes(path_, content);
    object.run.targetFile().open(
        platform::File::CreateFileA(path_.c_str(), platform::Disposition::kOpenAlways), true,
        nullptr);
    ASSERT_NE(object.run.targetFile().handle(), nullptr) << "errno " << errno;
    ASSERT_FALSE(object.run.targetFile().mayChange());
  }
  [[nodiscard]] uint64_t targetSize() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~0ull;
  }
  [[nodiscard]] Bytes target() const { return readBytes(path_); }

  TempDir dir_;
  FakeClock clock_;
  FakeNetClient http_;
  std::string path_;
};

}  // namespace zebnet::testing
