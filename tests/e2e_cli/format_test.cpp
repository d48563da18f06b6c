// What zebget prints: the progress line, the run summary it reads back, the
// error explanations and the JSON text.
#include <gtest/gtest.h>

#include "errors.h"
#include "json_output.h"
#include "progress_bar.h"
#include "summary.h"
#include "test_env.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

TEST(Format, BytesSpeedAndEta) {
  EXPECT_EQ(formatBytes(0), "0 B");
  EXPECT_EQ(formatBytes(1023), "1023 B");
  EXPECT_EQ(formatBytes(1536), "1.50 KiB");
  EXPECT_EQ(formatBytes(uint64_t{128} << 20), "128.0 MiB");
  EXPECT_EQ(formatSpeed(uint64_t{40} << 20), "40.0 MiB/s");
  EXPECT_EQ(formatEta(100, 0), "--:--");
  // A speed of 1 is treated like no speed: 100 bytes at 1 byte per second would be 1:40, yet the
  // placeholder is expected.
  EXPECT_EQ(formatEta(100, 1), "--:--");
  EXPECT_EQ(formatEta(700, 100), "0:07");
  // 7450 bytes at 2 per second take 3725 seconds, which is 1 hour, 2 minutes and 5 seconds.
  // Minutes are padded to two digits once hours appear.
  EXPECT_EQ(formatEta(2 * 3725, 2), "1:02:05");
}

TEST(Format, ProgressLineWithAndWithoutLength) {
  ProgressSample s;
  s.received = 50 << 20;
  s.total = 100 << 20;
  s.speed = 10 << 20;
  s.busyConnections = 5;
  // 200 columns leave room for the whole line, so a part that is not found is truly absent and was
  // not cut off. The remaining 50 MiB at 10 MiB/s give the ETA of 5 seconds.
  const std::string known = formatProgressLine(s, 200, false);
  EXPECT_NE(known.find(" 50%"), std::string::npos) << known;
  EXPECT_NE(known.find("50.0 MiB / 100.0 MiB"), std::string::npos) << known;
  EXPECT_NE(known.find("10.0 MiB/s"), std::string::npos) << known;
  EXPECT_NE(known.find("ETA 0:05"), std::string::npos) << known;
  EXPECT_NE(known.find("5 conn"), std::string::npos) << known;

  // A copy, because s is used again below with its half-way figures.
  ProgressSample done = s;
  done.received = done.total;
  done.busyConnections = 0;
  done.verifying = true;
  EXPECT_NE(formatProgressLine(done, 200, false).find("100% [=="), std::string::npos);
  EXPECT_NE(formatProgressLine(done, 200, false).find("verifying MD5"), std::string::npos);

  // A total of 0 stands for an unknown length. Neither a percentage nor an ETA can be worked out
  // then, but the bytes received are still shown.
  s.total = 0;
  const std::string unknown = formatProgressLine(s, 200, false);
  EXPECT_EQ(unknown.find('%'), std::string::npos) << unknown;
  EXPECT_EQ(unknown.find("ETA"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("50.0 MiB"), std::string::npos) << unknown;

  s.connectionSpeeds = {1 << 20, 2 << 20};
  // The last argument asks for the speed of each connection, listed in the order of the vector.
  EXPECT_NE(formatProgressLine(s, 200, true).find("[1.00 MiB/s 2.00 MiB/s]"), std::string::npos);
  // The same line is longer than 30 columns, so it has to come out at exactly the width given, or
  // it would wrap in a terminal.
  EXPECT_EQ(formatProgressLine(s, 30, true).size(), 30u);
}

TEST(Summary, SplitsTheRunFiguresOffTheMessage) {
  // The letters mean different things outside and inside the angle brackets: R4 is the number of
  // connections asked for, while R2 in the second group counts that server's failures. S100000 is
  // the average speed of the run, and the S206 of a group must not overwrite it.
  const std::string message =
      "下载被用户终止(错误码: -5) -- M0 B7 T20 S100000 P98304 R4, C3, U2, V1011"
      "<R0 E0 B1500000 S206 L0 D0> <R2 E12002 B500000 S206 L1 D3> ";
  const SplitMessage split = splitMessage(message);
  // The separator and the blank before it go away with the figures.
  EXPECT_EQ(split.text, "下载被用户终止(错误码: -5)");
  ASSERT_TRUE(split.summary.has_value());
  EXPECT_EQ(split.summary->seconds, 20u);
  EXPECT_EQ(split.summary->averageSpeed, 100000u);
  EXPECT_EQ(split.summary->connectionsAsked, 4u);
  EXPECT_EQ(split.summary->busyConnections, 3u);
  // An assertion that stops the test, since the lines below index both servers.
  ASSERT_EQ(split.summary->servers.size(), 2u);
  EXPECT_EQ(split.summary->servers[0].bytes, 1500000);
  EXPECT_EQ(split.summary->servers[1].failures, 2u);
  EXPECT_EQ(split.summary->servers[1].lastError, 12002u);
  EXPECT_EQ(split.summary->servers[1].badLength, 1);
  EXPECT_EQ(split.summary->servers[1].noRanges, 3);
}

TEST(Summary, KeepsCompleteGroupsOfACutSummaryAndPlainTexts) {
  // The second group breaks off after its B and has no closing bracket. It is dropped as a whole,
  // so a half-read number is not taken for a figure, and the first group stays.
  const SplitMessage cut =
      splitMessage("x -- M1 B0 T1 S5 P5 R5, C0, U3, V1011<R0 E0 B5 S200 L0 D0> <R0 E0 B");
  ASSERT_TRUE(cut.summary.has_value());
  EXPECT_EQ(cut.summary->singleStream, 1);
  EXPECT_EQ(cut.summary->servers.size(), 1u);
  // Without a separator there is no summary, and the text comes back unchanged.
  const SplitMessage plain = splitMessage("无效的调用参数(错误码: -17)");
  EXPECT_FALSE(plain.summary.has_value());
  EXPECT_EQ(plain.text, "无效的调用参数(错误码: -17)");
}

TEST(Errors, EveryLibraryCodeHasAnExplanationAndAName) {
  constexpr int32_t kCodes[] = {ZN_OK,
                                ZN_ERR_THREAD_OR_SCHEME,
                                ZN_ERR_URL_TOO_LONG,
                                ZN_ERR_NO_LEGAL_SERVER,
                                ZN_ERR_NO_VALID_SERVER,
                                ZN_ERR_CANCELLED,
                                ZN_ERR_HTTP_STATUS,
                                ZN_ERR_LENGTH,
                                ZN_ERR_NO_RANDOM_ACCESS,
                                ZN_ERR_READ_STATE,
                                ZN_ERR_TOO_SLOW,
                                ZN_ERR_TOO_MUCH_DATA,
                                ZN_ERR_MD5_READ,
                                ZN_ERR_STALLED,
                                ZN_ERR_MD5_MISMATCH,
                                ZN_ERR_INVALID_PARAM,
                                ZN_ERR_NO_ERROR_SET,
                                ZN_ERR_SHORT_DATA};
  for (const int32_t code : kCodes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(explainError(code).find("unknown"), std::string::npos);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(errorName(code).rfind("ZN_", 0), 0u);
  }
  // Positive codes are not the library's own. The 12xxx ones get network and certificate
  // explanations, and a small one such as 2 is explained as a system error.
  EXPECT_NE(explainError(12029).find("could not be reached"), std::string::npos);
  EXPECT_EQ(explainError(12038), "the server's certificate is for another name");
  EXPECT_EQ(explainError(12037), "the server's certificate has expired or is not yet valid");
  EXPECT_NE(explainError(2).find("system error"), std::string::npos);
  // -6 lies between negative codes but is not one of the library's, so it must be reported as
  // unknown instead of borrowing a neighbour's text.
  EXPECT_NE(explainError(-6).find("unknown"), std::string::npos);
}

TEST(Json, WriterOutputParsesBack) {
  JsonWriter w;
  // The string mixes a quote, a backslash, a newline, a control character and a non-ASCII letter,
  // and the empty object sits inside an array after other values. A missing escape or comma makes
  // the parse below fail.
  w.beginObject()
      .key("s")
      .value("a\"b\\c\n\x01中")
      .key("n")
      .value(int64_t{-5})
      .key("a")
      .beginArray()
      .value(true)
      .null()
      .beginObject()
      .endObject()
      .endArray()
      .endObject();
  const auto parsed = cli_test::parseJson(w.text());
  ASSERT_TRUE(parsed.has_value()) << w.text();
  EXPECT_EQ((*parsed)["s"].string, "a\"b\\c\n\x01中");
  EXPECT_EQ((*parsed)["n"].number, -5);
  // The size is settled before the elements are indexed; true, null and the empty object make
  // three.
  ASSERT_EQ((*parsed)["a"].array.size(), 3u);
  EXPECT_TRUE((*parsed)["a"].array[0].boolean);
  EXPECT_EQ((*parsed)["a"].array[2].type, cli_test::Json::Type::kObject);
}

}  // namespace
}  // namespace zebnet::zebget
