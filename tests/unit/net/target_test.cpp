// Parsing a URL of the group into a target, once.
#include "net/target.h"

#include <gtest/gtest.h>

#include <string>

#include "net/errors.h"

namespace zebnet::net {
namespace {

TEST(Target, SplitsWellFormedUrls) {
  struct Case {
    const char* url;
    Scheme scheme;
    const char* user;
    const char* password;
    const char* host;
    uint16_t port;
    const char* path;
    const char* extra;
  };
  constexpr Case kCases[] = {
      {"http://example.com/dl/file.bin", Scheme::kHttp, "", "", "example.com", 80, "/dl/file.bin",
       ""},
      {"https://example.com/f", Scheme::kHttps, "", "", "example.com", 443, "/f", ""},
      {"HTTP://Example.COM:8080/a/b?id=7&x=1#part", Scheme::kHttp, "", "", "Example.COM", 8080,
       "/a/b", "?id=7&x=1#part"},
      {"http://user:pa%3Ass@host:81/p", Scheme::kHttp, "user", "pa:ss", "host", 81, "/p", ""},
      {"http://user@host/p", Scheme::kHttp, "user", "", "host", 80, "/p", ""},
      {"http://host", Scheme::kHttp, "", "", "host", 80, "/", ""},
      {"http://host?q", Scheme::kHttp, "", "", "host", 80, "/", "?q"},
      {"http://host/p#frag", Scheme::kHttp, "", "", "host", 80, "/p", "#frag"},
      {"http://[::1]:8000/v6", Scheme::kHttp, "", "", "::1", 8000, "/v6", ""},
      {"http://127.0.0.1:65535/x/../y", Scheme::kHttp, "", "", "127.0.0.1", 65535, "/x/../y", ""},
      {"ftp://files.example/pub/a.tgz", Scheme::kFtp, "", "", "files.example", 21, "/pub/a.tgz",
       ""},
      {"gopher://g.example/", Scheme::kGopher, "", "", "g.example", 70, "/", ""},
      {"http://host/with space", Scheme::kHttp, "", "", "host", 80, "/with space", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    const TargetResult got = parseTarget(c.url);
    ASSERT_EQ(got.error, 0u);
    EXPECT_EQ(got.target.scheme, c.scheme);
    EXPECT_EQ(got.target.user, c.user);
    EXPECT_EQ(got.target.password, c.password);
    EXPECT_EQ(got.target.host, c.host);
    EXPECT_EQ(got.target.port, c.port);
    EXPECT_EQ(got.target.path, c.path);
    EXPECT_EQ(got.target.extra, c.extra);
    EXPECT_EQ(got.target.objectName(), std::string(c.path) + c.extra);
  }
}

TEST(Target, RefusesWhatIsNotAUrl) {
  struct Case {
    const char* url;
    uint32_t error;
  };
  constexpr Case kCases[] = {
      {"example.com/file.bin", kErrorUnrecognizedScheme},
      {"xyz://host/file", kErrorUnrecognizedScheme},
      {"://host/file", kErrorUnrecognizedScheme},
      {"", kErrorUnrecognizedScheme},
      {"http://", kErrorInvalidUrl},
      {"http:///path", kErrorInvalidUrl},
      {"http://host:99999/", kErrorInvalidUrl},
      {"http://host:12ab/", kErrorInvalidUrl},
      {"http://ho st/", kErrorInvalidUrl},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parseTarget(c.url).error, c.error);
  }
}

TEST(Target, APartTooLongForItsFieldFails) {
  // Each part has the room the mirror table always gave it, terminator
  // included: one byte less fits, the room itself does not.
  struct Case {
    const char* name;
    std::string url;
    std::string longer;
  };
  const Case cases[] = {
      {"user", "http://" + std::string(127, 'u') + "@h/p",
       "http://" + std::string(128, 'u') + "@h/p"},
      {"password", "http://u:" + std::string(127, 'p') + "@h/p",
       "http://u:" + std::string(128, 'p') + "@h/p"},
      {"host", "http://" + std::string(255, 'h') + "/p", "http://" + std::string(256, 'h') + "/p"},
      {"path", "http://h/" + std::string(2046, 'p'), "http://h/" + std::string(2047, 'p')},
      {"extra", "http://h/p?" + std::string(2046, 'q'), "http://h/p?" + std::string(2047, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseTarget(c.url).error, 0u);
    EXPECT_EQ(parseTarget(c.longer).error, kErrorInsufficientBuffer);
  }
}

}  // namespace
}  // namespace zebnet::net
