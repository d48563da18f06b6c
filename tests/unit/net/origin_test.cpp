// The origin rule that keeps a host's own header lines to its own URL's host.
#include <gtest/gtest.h>

#include "net/curl_origin.h"

namespace zebnet::net::curl {
namespace {

TEST(Origin, SameSchemeHostAndPortOnly) {
  struct Case {
    const char* given;
    const char* requested;
    bool same;
  };
  constexpr Case kCases[] = {
      {"http://a.example/f", "http://a.example:80/g?x=1", true},
      {"http://a.example/f", "http://A.EXAMPLE/f", true},
      {"http://a.example:8080/f", "http://a.example:8080/other", true},
      {"https://a.example/f", "https://a.example:443/f", true},
      {"http://[::1]:81/f", "http://[::1]:81/g", true},
      {"http://user:pw@a.example/f", "http://a.example/f", true},
      {"http://a.example/f", "http://b.example/f", false},
      {"http://a.example/f", "http://a.example:8080/f", false},
      {"http://a.example/f", "https://a.example/f", false},
      {"https://a.example/f", "http://a.example:443/f", false},
      {"http://a.example/f", "http://a.example.evil/f", false},
      {"http://127.0.0.1:81/f", "http://localhost:81/f", false},
      {"http://a.example/f", "not a url", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.given) + " -> " + c.requested);
    const TargetResult given = parseTarget(c.given);
    ASSERT_EQ(given.error, 0u);
    EXPECT_EQ(onOriginOf(given.target, c.requested), c.same);
  }
  EXPECT_FALSE(onOriginOf(parseTarget("http://a.example/f").target, nullptr));
}

}  // namespace
}  // namespace zebnet::net::curl
