// zebget's URL checks against the library's own: every part at and one byte
// over the library's limit, handed to both.  The library is asked through the
// public interface with a target in a missing folder, so a URL it accepts
// fails at the file (ENOENT) and one it refuses fails at the URL; neither
// sends a request.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "errors.h"
#include "job.h"
#include "json_output.h"
#include "test_env.h"
#include "text.h"
#include "url.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

struct LibraryAnswer {
  int32_t error = 0;
  std::string message;  // UTF-8
};

// The library's verdict on `url` as the first mirror of a job whose target
// cannot be created.
LibraryAnswer askLibrary(const std::string& url, const std::string& missingFolder) {
  DownloadHandle h = HttpCreateDownloadObj();
  const std::string path = missingFolder + "/f.bin";
  DownParamEx p{};
  p.size = DOWNPARAMEX_SIZE_80;
  p.filePath = path.c_str();
  p.urls = url.c_str();
  LibraryAnswer answer;
  if (HttpDownloadExA(h, &p, nullptr) == 1) {
    const char* message = nullptr;
    answer.error = HttpGetLastError(h, &message);
    answer.message = message != nullptr ? gbkToUtf8(message) : std::string();
  }
  HttpDeleteDownloadObj(h);
  return answer;
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct LimitCase {
  std::string url;
  std::string refusal;   // the part of zebget's reason; empty: accepted
  int32_t libraryError;  // what the library gives the prepared URL
};

TEST(UrlLimits, ZebgetRefusesExactlyWhatTheLibraryCannotHold) {
  const std::vector<LimitCase> cases = {
      {"http://" + std::string(127, 'u') + "@h/f", "", ENOENT},
      {"http://" + std::string(128, 'u') + "@h/f", "user name longer than 127 bytes", 122},
      // Counted decoded, as the library stores them.
      {"http://" + repeat("%41", 127) + ":p@h/f", "", ENOENT},
      {"http://" + repeat("%41", 128) + ":p@h/f", "user name longer than 127 bytes", 122},
      {"http://u:" + std::string(127, 'p') + "@h/f", "", ENOENT},
      {"http://u:" + std::string(128, 'p') + "@h/f", "password longer than 127 bytes", 122},
      {"http://u:" + repeat("%42", 128) + "@h/f", "password longer than 127 bytes", 122},
      {"http://" + std::string(255, 'h') + "/f", "", ENOENT},
      {"http://" + std::string(256, 'h') + ":8080/f", "host longer than 255 bytes", 122},
      {"http://" + repeat("%68", 255) + "/f", "", ENOENT},
      {"http://" + repeat("%68", 256) + "/f", "host longer than 255 bytes", 122},
      {"http://h/" + std::string(2046, 'p'), "", ENOENT},
      {"http://h/" + std::string(2047, 'p'), "path longer than 2047 bytes", 122},
      // No path is the path "/": one byte beside the query.
      {"http://h?" + std::string(2046, 'q'), "", ENOENT},
      {"http://h?" + std::string(2047, 'q'), "query longer than 2047 bytes", 122},
      {"http://h/f?" + std::string(2045, 'q'), "", ENOENT},
      {"http://h/f?" + std::string(2046, 'q'), "path and query longer than 2048 bytes",
       ZN_ERR_URL_TOO_LONG},
      // The fragment is never sent, so it counts for nothing.
      {"http://h/" + std::string(2046, 'p') + "#" + std::string(3000, 'x'), "", ENOENT},
  };
  cli_test::TempDir dir;
  const std::string missing = dir.file("missing");
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40) + "... (" + std::to_string(c.url.size()) + " bytes)");
    const PreparedUrl prepared = prepareUrl(c.url);
    if (c.refusal.empty()) {
      EXPECT_EQ(prepared.error, "");
    } else {
      EXPECT_TRUE(prepared.url.empty());
      EXPECT_NE(prepared.error.find(c.refusal), std::string::npos) << prepared.error;
    }
    // The library sees what zebget would hand it: the prepared form, or for a
    // refused URL the same text without zebget's check.
    const std::string handed = prepared.url.empty() ? c.url : prepared.url;
    const LibraryAnswer answer = askLibrary(handed.substr(0, handed.find('#')), missing);
    EXPECT_EQ(answer.error, c.libraryError) << answer.message;
    if (c.libraryError == 122) {
      EXPECT_NE(explainError(answer.error, answer.message).find("a URL part is too long"),
                std::string::npos);
      EXPECT_EQ(errorName(answer.error, answer.message), "URL_PART_TOO_LONG");
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

// A 122 from the URL parser reaches the user as a URL part that is too long,
// in the text report and the JSON; the system's 122 keeps its own words.
TEST(UrlLimits, A122FromTheUrlParserIsExplainedAsATooLongUrlPart) {
  cli_test::TempDir dir;
  const LibraryAnswer answer =
      askLibrary("http://" + std::string(128, 'u') + "@127.0.0.1/f", dir.file("missing"));
  ASSERT_EQ(answer.error, 122) << answer.message;
  JobRequest request;
  request.output = "f.bin";
  request.urls = {"http://127.0.0.1/f"};
  JobOutcome outcome;
  outcome.started = true;
  outcome.error = answer.error;
  outcome.message = answer.message;
  const auto json = cli_test::parseJson(outcomeJson(request, outcome));
  ASSERT_TRUE(json.has_value());
  EXPECT_NE((*json)["explanation"].string.find("a URL part is too long"), std::string::npos)
      << (*json)["explanation"].string;
  EXPECT_EQ((*json)["error_name"].string, "URL_PART_TOO_LONG");
  EXPECT_EQ((*json)["error"].number, 122);

  // Without the parser's message, 122 is the system's: a full disk quota.
  EXPECT_EQ(explainError(122, "写文件<f.bin>失败(错误码: 122)"), explainError(122));
  EXPECT_EQ(explainError(122).find("URL"), std::string::npos);
  EXPECT_EQ(errorName(122, ""), errorName(122));
}

}  // namespace
}  // namespace zebnet::zebget
