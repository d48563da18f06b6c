// The passwords of the command line are blanked in the argument vector once
// parsed, and nothing else is changed.
#include "secret_args.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace zebnet::zebget {
namespace {

// Parses `args` as zebget does, blanks them, and returns them as they then read.
std::vector<std::string> blanked(std::vector<std::string> args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  const ParseResult parsed = parseArguments(views);
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  blankSecretArguments(argv, parsed.options);
  return args;
}

TEST(SecretArguments, PasswordsAreBlankedInEveryFormAndNothingElse) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> after;
  };
  const Case kCases[] = {
      {{"-u", "alice:S3cretPw", "http://h/f"}, {"-u", "alice:********", "http://h/f"}},
      {{"--user", "alice:pw:with:colons", "http://h/f"},
       {"--user", "alice:**************", "http://h/f"}},
      {{"--user=alice:S3cret", "http://h/f"}, {"--user=alice:******", "http://h/f"}},
      {{"-ualice:S3cret", "http://h/f"}, {"-ualice:******", "http://h/f"}},
      {{"-qu", "alice:S3cret", "http://h/f"}, {"-qu", "alice:******", "http://h/f"}},
      {{"-u", "alice:", "http://h/f"}, {"-u", "alice:", "http://h/f"}},
      {{"http://bob:Pa%40ss@h:8080/f?x=1"}, {"http://bob:*******@h:8080/f?x=1"}},
      {{"http://bob@h/f"}, {"http://bob@h/f"}},
      {{"http://h/a:b@c"}, {"http://h/a:b@c"}},  // in the path, not the authority
      {{"--proxy", "socks5://p:Secret@127.0.0.1:1080", "http://h/f"},
       {"--proxy", "socks5://p:******@127.0.0.1:1080", "http://h/f"}},
      {{"--proxy=http://p:Secret@127.0.0.1:3128", "http://h/f"},
       {"--proxy=http://p:******@127.0.0.1:3128", "http://h/f"}},
      {{"-o", "out.bin", "--", "http://u:pw@h/f"}, {"-o", "out.bin", "--", "http://u:**@h/f"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(blanked(c.args), c.after);
  }
}

}  // namespace
}  // namespace zebnet::zebget
