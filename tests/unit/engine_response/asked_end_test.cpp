// The first response to a request that asked for its segment's end (tail
// sharing): the length must run to that end, or to the end of the file when
// the server ignored the end, and a Content-Range total must still be the
// file's length.
#include <cctype>

#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

struct AskedCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  uint32_t result;
  uint64_t rangeEnd;  // what the slot holds afterwards
  bool badLength;
};

// Slot 1 asks for bytes 100-299 of a 500-byte file.
const AskedCase kAskedCases[] = {
    {"to the asked end",
     {{"Accept-Ranges", "bytes"},
      {"Content-Range", "bytes 100-299/500"},
      {"Content-Length", "200"}},
     kResultReading,
     300,
     false},
    {"end ignored, to the end of the file",
     {{"Accept-Ranges", "bytes"},
      {"Content-Range", "bytes 100-499/500"},
      {"Content-Length", "400"}},
     kResultReading,
     0,
     false},
    {"the file has another length",
     {{"Accept-Ranges", "bytes"},
      {"Content-Range", "bytes 100-299/600"},
      {"Content-Length", "200"}},
     kResultSingleStream,
     300,
     true},
    {"short of the asked end",
     {{"Accept-Ranges", "bytes"}, {"Content-Length", "150"}},
     kResultSingleStream,
     300,
     true},
};

class AskedEndTest : public ResponseTest, public ::testing::WithParamInterface<AskedCase> {};

TEST_P(AskedEndTest, AnswerRunsToTheAskedEndAndNamesTheFileLength) {
  const AskedCase& c = GetParam();
  restart([](RunBuilder& b) { b.tailSharing(); });
  addServer();
  obj.run.mode().setOpenConnections(3);
  obj.status.contentLength = 500;
  obj.run.plan()[0] = Segment{0, 100, 100, -1};
  obj.run.plan()[1] = Segment{100, 300, 100, -1};
  obj.run.plan()[2] = Segment{300, 500, 500, -1};
  obj.run.mirrors().noteResponse(0);
  send(1, 1, RawAnswer{.status = 206, .headers = c.headers, .body = pattern(200)});
  ASSERT_EQ(rangeLine(http.request(http.requestCount() - 1)), "Range: bytes=100-299\r\n");
  EXPECT_EQ(complete(1), c.result);
  EXPECT_EQ(obj.run.mirrors()[0].badLength(), c.badLength ? 1u : 0u);
  EXPECT_EQ(obj.run.slots()[1].rangeEnd, c.rangeEnd);
  EXPECT_EQ(obj.status.contentLength, 500u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AskedEndTest, ::testing::ValuesIn(kAskedCases),
                         [](const ::testing::TestParamInfo<AskedCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace zebnet::testing
