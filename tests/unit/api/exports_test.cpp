// The shared library exports exactly the 24 functions of the interface.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace {

// Lists the built library's dynamic symbols with nm, sorts them into functions and everything
// else, and compares the functions with the full interface. Because the sets must be equal, a
// missing export fails as surely as an additional one, and a symbol of another kind fails the
// second check.
TEST(SharedLibrary, ExportsExactlyTheInterface) {
  // Errors from nm are discarded, but a library that cannot be read gives no lines, so the
  // comparison with the expected names still fails.
  std::string cmd = "nm -D --defined-only ";
  cmd += ZEBNET_BINARY_DIR;
  cmd += "/libzebnet.so 2>/dev/null";
  // pclose runs when the test leaves its scope, also after a failed assertion.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  std::set<std::string> others;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), pipe.get()) != nullptr) {
    char type = 0;
    char name[400] = {};
    unsigned long long addr = 0;
    // The width 399 leaves room for the terminator in name; lines without all three fields are
    // skipped.
    if (sscanf(line.data(), "%llx %c %399s", &addr, &type, name) != 3) continue;
    if (type == 'A') continue;  // the version node
    std::string symbol(name);
    // "HttpWait@@V" becomes "HttpWait"; without an '@', find gives npos and the whole name stays.
    symbol = symbol.substr(0, symbol.find('@'));  // drop the version suffix
    (type == 'T' ? functions : others).insert(symbol);
  }
  const std::set<std::string> expected = {"HttpCreateDownloadObj",
                                          "HttpDeleteDownloadObj",
                                          "HttpInitDownPara",
                                          "HttpDownload",
                                          "HttpCancel",
                                          "HttpWait",
                                          "HttpResetAll",
                                          "HttpGetState",
                                          "HttpGetConnectState",
                                          "HttpGetContentLength",
                                          "HttpGetReceivedLength",
                                          "HttpGetLastError",
                                          "HttpDownloadExA",
                                          "HttpDownloadExW",
                                          "HttpGetStateA",
                                          "HttpGetStateW",
                                          "HttpGetLastErrorA",
                                          "HttpGetLastErrorW",
                                          "HttpGetCurrentSpeed",
                                          "HttpGetMD5",
                                          "HttpGetResumedLength",
                                          "HttpGetAllPeer",
                                          "HttpGetJobFacts",
                                          "HttpCheckResumeRecord"};
  EXPECT_EQ(functions, expected);
  // The streamed message is evaluated only on failure, so begin() is not dereferenced on an empty
  // set.
  EXPECT_TRUE(others.empty()) << "unexpected export: " << *others.begin();
}

}  // namespace
