// The file name of a Content-Disposition field, and the dates and delays of
// a response head.
#include "net/content_disposition.h"

#include <gtest/gtest.h>

#include <string>

#include "net/http_dates.h"

namespace zebnet::net {
namespace {

TEST(ContentDisposition, TheNameInEveryForm) {
  struct Case {
    const char* value;
    std::string name;
  };
  const Case kCases[] = {
      {"attachment; filename=\"report.pdf\"", "report.pdf"},
      {"attachment; filename=report.pdf", "report.pdf"},
      {"attachment;filename=report.pdf ", "report.pdf"},
      {"ATTACHMENT; FILENAME=\"a b.txt\"", "a b.txt"},
      {"attachment; filename=\"quoted \\\"inner\\\".txt\"", "quoted \"inner\".txt"},
      {"inline; filename=\"semi;colon.txt\"; size=3", "semi;colon.txt"},
      // filename* before filename, whatever the order.
      {"attachment; filename=\"euro.txt\"; filename*=UTF-8''%e2%82%ac%20rates.txt",
       "\xe2\x82\xac rates.txt"},
      {"attachment; filename*=UTF-8''%e2%82%ac.txt; filename=\"euro.txt\"", "\xe2\x82\xac.txt"},
      {"attachment; filename*=utf-8'en'na%C3%AFve.txt", "na\xc3\xafve.txt"},
      {"attachment; filename*=ISO-8859-1''na%EFve.txt", "na\xc3\xafve.txt"},
      // An unreadable filename* falls back to filename.
      {"attachment; filename*=KOI8-R''%c1.txt; filename=\"plain.txt\"", "plain.txt"},
      {"attachment; filename*=UTF-8''%ff%fe.txt; filename=\"plain.txt\"", "plain.txt"},
      {"attachment; filename*=UTF-8''%e2%8.txt; filename=\"plain.txt\"", "plain.txt"},
      // A plain name in Latin-1 bytes comes back as UTF-8.
      {"attachment; filename=\"na\xefve.txt\"", "na\xc3\xafve.txt"},
      // Hostile names come back as sent: the user strips them.
      {"attachment; filename=\"../x\"", "../x"},
      {"attachment; filename=\"/etc/passwd\"", "/etc/passwd"},
      {"attachment; filename=\"a/b\"", "a/b"},
      {"attachment; filename=\"\"", ""},
      {"attachment", ""},
      {"", ""},
      {"attachment; size=3", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(dispositionFileName(c.value), c.name);
  }
}

TEST(HttpDates, DatesAndRetryAfter) {
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(parseHttpDate("yesterday"));
  EXPECT_FALSE(parseHttpDate(""));
  EXPECT_EQ(retryAfterDelay("120", 0), 120);
  EXPECT_EQ(retryAfterDelay("0", 0), 0);
  EXPECT_EQ(retryAfterDelay("99999999999999", 0), 365LL * 24 * 3600);
  EXPECT_EQ(retryAfterDelay("Sun, 06 Nov 1994 08:49:37 GMT", 784111777 - 30), 30);
  // A date gone by asks for no wait.
  EXPECT_EQ(retryAfterDelay("Sun, 06 Nov 1994 08:49:37 GMT", 784111777 + 30), 0);
  EXPECT_FALSE(retryAfterDelay("-5", 0));
  EXPECT_FALSE(retryAfterDelay("soon", 0));
}

}  // namespace
}  // namespace zebnet::net
