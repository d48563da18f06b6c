// URL cracking.
#include "platform/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/http_client.h"
#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

struct Cracked {
  bool ok = false;
  uint32_t error = 0;
  int32_t scheme = kSchemeUnknown;
  std::string user, password, host, path, extra;
  uint16_t port = 0;
};

// Cracks with the buffer sizes the job start uses.
Cracked crack(const char* url, uint32_t length = 0, uint32_t hostRoom = 256,
              uint32_t pathRoom = 2048) {
  char user[128], password[128], host[256], path[2048], extra[2048];
  UrlComponents parts;
  parts.userName = user;
  parts.userNameLength = sizeof user;
  parts.password = password;
  parts.passwordLength = sizeof password;
  parts.hostName = host;
  parts.hostNameLength = hostRoom;
  parts.urlPath = path;
  parts.urlPathLength = pathRoom;
  parts.extraInfo = extra;
  parts.extraInfoLength = sizeof extra;
  Cracked c;
  c.ok = InternetCrackUrlA(url, length, &parts);
  if (!c.ok) {
    c.error = GetLastError();
    return c;
  }
  c.scheme = parts.scheme;
  c.port = parts.port;
  c.user.assign(user, parts.userNameLength);
  c.password.assign(password, parts.passwordLength);
  c.host.assign(host, parts.hostNameLength);
  c.path.assign(path, parts.urlPathLength);
  c.extra.assign(extra, parts.extraInfoLength);
  return c;
}

TEST(CrackUrl, SplitsWellFormedUrls) {
  struct Case {
    const char* url;
    int32_t scheme;
    const char* user;
    const char* password;
    const char* host;
    uint16_t port;
    const char* path;
    const char* extra;
  };
  constexpr Case kCases[] = {
      {"http://example.com/dl/file.bin", kSchemeHttp, "", "", "example.com", 80, "/dl/file.bin",
       ""},
      {"https://example.com/f", kSchemeHttps, "", "", "example.com", 443, "/f", ""},
      {"HTTP://Example.COM:8080/a/b?id=7&x=1#part", kSchemeHttp, "", "", "Example.COM", 8080,
       "/a/b", "?id=7&x=1#part"},
      {"http://user:pa%3Ass@host:81/p", kSchemeHttp, "user", "pa:ss", "host", 81, "/p", ""},
      {"http://user@host/p", kSchemeHttp, "user", "", "host", 80, "/p", ""},
      {"http://host", kSchemeHttp, "", "", "host", 80, "/", ""},
      {"http://host?q", kSchemeHttp, "", "", "host", 80, "/", "?q"},
      {"http://host/p#frag", kSchemeHttp, "", "", "host", 80, "/p", "#frag"},
      {"http://[::1]:8000/v6", kSchemeHttp, "", "", "::1", 8000, "/v6", ""},
      {"http://127.0.0.1:65535/x/../y", kSchemeHttp, "", "", "127.0.0.1", 65535, "/x/../y", ""},
      {"ftp://files.example/pub/a.tgz", kSchemeFtp, "", "", "files.example", 21, "/pub/a.tgz", ""},
      {"http://host/with space", kSchemeHttp, "", "", "host", 80, "/with space", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    const Cracked got = crack(c.url);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.scheme, c.scheme);
    EXPECT_EQ(got.user, c.user);
    EXPECT_EQ(got.password, c.password);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.extra, c.extra);
  }
}

TEST(CrackUrl, RefusesWhatIsNotAUrl) {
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
    const Cracked got = crack(c.url);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(CrackUrl, UsesOnlyTheGivenLength) {
  // The job start cracks each piece of a ';'-separated group in place.
  const char* group = "http://a.example/one.bin;http://b.example/two.bin";
  const Cracked first = crack(group, static_cast<uint32_t>(std::strchr(group, ';') - group));
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.host, "a.example");
  EXPECT_EQ(first.path, "/one.bin");
  const Cracked whole = crack("http://a.example/one.bin", 0);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.path, "/one.bin");
}

TEST(CrackUrl, AComponentTooLongForItsBufferFailsTheCall) {
  const std::string host(255, 'h');
  const std::string url = "http://" + host + "/p";
  EXPECT_TRUE(crack(url.c_str()).ok);  // 255 bytes and the terminator fit 256
  const std::string longer = "http://" + host + "h/p";
  const Cracked got = crack(longer.c_str());
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, kErrorInsufficientBuffer);
  const Cracked path = crack("http://host/abcdef", 0, 256, 7);
  EXPECT_FALSE(path.ok);
  EXPECT_EQ(path.error, kErrorInsufficientBuffer);
  EXPECT_TRUE(crack("http://host/abcde", 0, 256, 7).ok);
}

TEST(CrackUrl, ANullBufferWantsNothing) {
  UrlComponents parts;
  char host[64];
  parts.hostName = host;
  parts.hostNameLength = sizeof host;
  ASSERT_TRUE(InternetCrackUrlA("https://u:p@h.example:4443/x?y", 0, &parts));
  EXPECT_EQ(parts.scheme, kSchemeHttps);
  EXPECT_EQ(parts.port, 4443);
  EXPECT_STREQ(host, "h.example");
  EXPECT_EQ(parts.hostNameLength, 9u);
  EXPECT_EQ(parts.urlPathLength, 0u);
}

}  // namespace
}  // namespace zebnet::platform
