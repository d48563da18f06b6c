// Connections kept from one job for the next (ZN_FLAG_KEEP_CONNECTIONS): the
// second of two jobs in a row against one server comes on the first one's
// connection when both ask, and on a new one when either does not or when
// its credentials differ.
#include <string>

#include "e2e_fixture.h"

namespace zebnet::e2e {
namespace {

constexpr uint64_t kSize = 262144;
constexpr uint32_t kSeed = 29;

class KeepConnectionsE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    server_.addFile("/f.bin", kSize, kSeed);
  }

  // One job of one connection for /f.bin (as `user` when not empty) into
  // `name`; true when it delivered the file.
  bool fetch(uint32_t flags, const std::string& name, const std::string& user = "") {
    std::string url = server_.url("/f.bin");
    if (!user.empty()) url.insert(url.find("//") + 2, user + ":pw@");
    DownParamEx b = block(url, 1);
    const std::string path = target(name);
    b.filePath = path.c_str();
    b.size = DOWNPARAMEX_SIZE_88;
    b.flags = flags;
    const Outcome o = run(b);
    EXPECT_EQ(o.error, 0) << o.message;
    return o.error == 0 && sameAsServed(path, kSeed, kSize);
  }
};

TEST_F(KeepConnectionsE2e, TheNextJobTakesTheConnectionOnlyWhenBothAskAndTheCredentialsMatch) {
  struct Case {
    const char* name;
    uint32_t first;
    uint32_t second;
    const char* secondUser;
    bool sameConnection;
  };
  const Case kCases[] = {
      {"both ask", ZN_FLAG_KEEP_CONNECTIONS, ZN_FLAG_KEEP_CONNECTIONS, "", true},
      {"neither asks", 0, 0, "", false},
      {"only the first asks", ZN_FLAG_KEEP_CONNECTIONS, 0, "", false},
      {"only the second asks", 0, ZN_FLAG_KEEP_CONNECTIONS, "", false},
      {"TLS sessions kept, not connections", ZN_FLAG_KEEP_SESSIONS, ZN_FLAG_KEEP_SESSIONS, "",
       false},
      {"other credentials", ZN_FLAG_KEEP_CONNECTIONS, ZN_FLAG_KEEP_CONNECTIONS, "ann", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.clearLog();
    ASSERT_TRUE(fetch(c.first, "a.bin"));
    ASSERT_TRUE(fetch(c.second, "b.bin", c.secondUser));
    const auto log = server_.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].connectionId == log[1].connectionId, c.sameConnection);
  }
}

}  // namespace
}  // namespace zebnet::e2e
