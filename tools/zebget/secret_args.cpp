#include "secret_args.h"

#include <cstring>
#include <string_view>

namespace zebnet::zebget {
namespace {

void blank(char* from, size_t count) { std::memset(from, '*', count); }

// The password of every URL in the argument ("http://user:pass@host/",
// "--proxy=socks5://u:p@h"): between the first ':' of the user part and the
// last '@' of the authority.
void blankUrlPasswords(char* arg) {
  const std::string_view text(arg);
  size_t at = 0;
  while ((at = text.find("://", at)) != std::string_view::npos) {
    const size_t start = at + 3;
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const std::string_view authority = text.substr(start, end - start);
    const size_t userEnd = authority.rfind('@');
    if (userEnd != std::string_view::npos) {
      const size_t colon = authority.substr(0, userEnd).find(':');
      if (colon != std::string_view::npos) blank(arg + start + colon + 1, userEnd - colon - 1);
    }
    at = end;
  }
}

// Whether `arg` is an option token that takes -u's value next ("-u",
// "--user", or bundled flags ending in u: "-ku").
[[nodiscard]] bool takesUserNext(std::string_view arg) {
  if (arg == "--user") return true;
  return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && arg.back() == 'u';
}

}  // namespace

void blankSecretArguments(std::span<char*> args, const Options& options) {
  const std::string_view user = options.user ? std::string_view(*options.user) : "";
  const size_t colon = user.find(':');
  bool afterDashes = false;
  for (size_t i = 0; i < args.size(); ++i) {
    char* arg = args[i];
    const std::string_view text(arg);
    if (!afterDashes && text == "--") {
      afterDashes = true;
      continue;
    }
    // -u's value, given apart or attached ("--user=", "-u", "-ku").
    const bool userApart =
        !afterDashes && i > 0 && text == user && takesUserNext(std::string_view(args[i - 1]));
    const bool userAttached = !afterDashes && !user.empty() && text.size() > user.size() &&
                              text[0] == '-' && text.ends_with(user);
    if (colon != std::string_view::npos && (userApart || userAttached)) {
      const size_t valueAt = text.size() - user.size();
      blank(arg + valueAt + colon + 1, user.size() - colon - 1);
      continue;
    }
    blankUrlPasswords(arg);
  }
}

}  // namespace zebnet::zebget
