// A mirror other than the file's origin answering with validators: its bytes
// go into the file only where they are known to be of the file's version.
// The file is being built from version "1" of mirror 0; mirror 1 answers a
// range of it.  A mirror whose first answer names another version while no
// answer has shown that the mirrors name versions alike may serve the file
// that replaced this one after the origin's last answer: taking its bytes
// would end with a file of two versions reported as a success.
#include <gtest/gtest.h>

#include "engine/validators.h"
#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

struct Case {
  const char* name;
  // Mirror 2 named the file's version before mirror 1 answers.
  bool groupNamedAlike;
  const char* etag;  // mirror 1's; nullptr: none
  uint32_t result;
  uint64_t written;  // bytes of mirror 1's answer in the file
};

const Case kCases[] = {
    {"the file's version", false, "\"1\"", kResultSegmentDone, 400},
    {"no validator: nothing to hold it to", false, nullptr, kResultSegmentDone, 400},
    {"another version, the mirrors' naming unknown: refused", false, "\"2\"", kResultServerFailure,
     0},
    {"another version where the mirrors name alike: started over", true, "\"2\"",
     kResultRestartMulti, 0},
};

class OtherMirrorVersion : public ResponseTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OtherMirrorVersion, AddsBytesOnlyOfTheFilesVersion) {
  const Case& c = GetParam();
  restart([](RunBuilder& b) { b.validators(); });
  addServers(3);
  obj.run.mirrors().takeOutOfUse(0);
  obj.run.mirrors().takeOutOfUse(2);
  engine::Validators& validators = obj.run.validators();
  validators.start(true);
  const engine::Validator v1{"\"1\"", ""};
  ASSERT_TRUE(validators.accepted(0, engine::mirrorKey(obj.run.mirrors()[0].target()), v1, true));
  if (c.groupNamedAlike) {
    ASSERT_TRUE(validators.named(engine::mirrorKey(obj.run.mirrors()[2].target()), v1));
  }
  twoSegments(100, 500);
  obj.run.plan()[0].pos = 0;  // nothing of segment 0 written yet
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept-Ranges", "bytes"},
      {"Content-Range", "bytes 100-499/500"},
      {"Content-Length", "400"}};
  if (c.etag != nullptr) headers.emplace_back("ETag", c.etag);
  send(1, 1, RawAnswer{.status = 206, .headers = headers, .body = pattern(400, 100)});
  ASSERT_EQ(obj.run.slots()[1].server, 1u);

  EXPECT_EQ(drain(1), c.result);
  EXPECT_EQ(written_, c.written);
  const std::string bytes = fileBytes();
  EXPECT_EQ(bytes.size() > 100 ? bytes.substr(100) : std::string(), pattern(c.written, 100));
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherMirrorVersion, ::testing::ValuesIn(kCases));

// An answer refused for its body still tells how its mirror names the file:
// once a mirror named the file's version alike, another version from any
// mirror is a replacement, and the file starts over.
TEST_F(ResponseTest, ARefusedAnswerNamingTheFilesVersionShowsTheMirrorsNameAlike) {
  restart([](RunBuilder& b) { b.validators(); });
  addServers(3);
  obj.run.mirrors().takeOutOfUse(0);
  obj.run.mirrors().takeOutOfUse(1);
  engine::Validators& validators = obj.run.validators();
  validators.start(true);
  const engine::Validator v1{"\"1\"", ""};
  ASSERT_TRUE(validators.accepted(0, engine::mirrorKey(obj.run.mirrors()[0].target()), v1, true));
  twoSegments(100, 500);
  // Mirror 2 names version "1" but announces a length that does not fit.
  send(1, 1,
       RawAnswer{.status = 206,
                 .headers = {{"Accept-Ranges", "bytes"},
                             {"Content-Range", "bytes 100-299/500"},
                             {"Content-Length", "200"},
                             {"ETag", "\"1\""}},
                 .body = pattern(200, 100)});
  ASSERT_EQ(obj.run.slots()[1].server, 2u);
  EXPECT_NE(drain(1), kResultReading);
  EXPECT_EQ(written_, 0u);
  EXPECT_TRUE(validators.changed(1, engine::mirrorKey(obj.run.mirrors()[1].target()),
                                 engine::Validator{"\"2\"", ""}));
}

}  // namespace
}  // namespace zebnet::testing
