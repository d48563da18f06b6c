/*
 * Judges option values and combinations without keeping any state: each function works on its
 * arguments alone. checkUserOption and checkProxyUrl return a reason on refusal and nullopt on
 * success, while the two combination checks return an empty string on success, so the results must
 * not be tested alike. The combination checks read an Options object that has to be completely
 * filled, because one option's validity depends on values other options have set.
 */
#include "option_rules.h"

#include <algorithm>
#include <cctype>

#include "option_values.h"
#include "options.h"

namespace zebnet::zebget {
namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as a control character.
[[nodiscard]] bool hasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// A blank (0x20) passes here, unlike in hasBlankOrControl, so a password may contain one.
[[nodiscard]] bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

[[nodiscard]] std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> checkUserOption(std::string_view value) {
  // Without ':' the password is asked for on the terminal (password_prompt.h).
  const size_t colon = std::min(value.find(':'), value.size());
  // Zero covers both an empty value and one like ':secret'.
  if (colon == 0) return "--user needs a user name before the ':'";
  if (hasControl(value)) return "--user must not contain a control character or line break";
  if (colon > kMaxCredentialBytes) return "--user has a user name longer than 127 bytes";
  // The first ':' ends the name, so later ones belong to the password. Testing colon against the
  // size first keeps the subtraction from wrapping around.
  if (colon < value.size() && value.size() - colon - 1 > kMaxCredentialBytes) {
    return "--user has a password longer than 127 bytes";
  }
  return std::nullopt;
}

std::optional<std::string> checkProxyUrl(std::string_view url) {
  static constexpr std::string_view kSchemes[] = {"http://",    "https://",  "socks4://",
                                                  "socks4a://", "socks5://", "socks5h://"};
  const std::string low = lower(url.substr(0, std::min<size_t>(url.size(), 10)));
  size_t start = 0;
  for (const std::string_view scheme : kSchemes) {
    if (low.starts_with(scheme)) start = scheme.size();
  }
  if (start == 0) {
    return "needs a URL starting with http://, https://, socks4://, socks4a://, socks5:// or "
           "socks5h://";
  }
  if (hasBlankOrControl(url)) return "must not contain a blank or control character";
  std::string_view authority = url.substr(start);
  authority = authority.substr(0, authority.find('/'));
  // The last '@' counts, so u:p@x@host:3128 leaves host:3128 although the password holds an '@'
  // itself.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return "has no host";
  return std::nullopt;
}

std::optional<uint32_t> parseWait(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; })) {
    return 0;
  }
  // The searches for '.' and '0' must come before back() and front(), which an empty text may not
  // reach.
  if (text.find_first_not_of("0.") == std::string_view::npos && text.find('.') != text.npos &&
      text.find('0') != text.npos && text.find('.') == text.rfind('.') && text.back() != '.' &&
      text.front() != '.') {
    return 0;  // "0.0", "00.000"
  }
  return parseSeconds(text);
}

std::string checkListCombination(const Options& options, bool outputGiven) {
  if (options.demo) return "--demo takes no --input-file";
  if (outputGiven) {
    return "--output names one file and cannot be used with --input-file; use --output-dir "
           "for the folder";
  }
  // --checksum md5=... is stored in options.md5, so both fields have to be looked at.
  if (options.md5 || options.checksum) {
    return "--md5 and --checksum describe one file and cannot be used with --input-file";
  }
  if (options.length != 0) {
    return "--length describes one file and cannot be used with --input-file";
  }
  return {};
}

std::string checkStdoutCombination(const Options& options, bool windowGiven) {
  // windowGiven comes from the caller because a window size cannot tell a default from a typed
  // value.
  if (!options.toStdout) return windowGiven ? "--window needs -o - (standard output)" : "";
  if (options.resume) {
    return "-o - cannot be used with --continue (-c, -C -): what went to standard output "
           "cannot be continued";
  }
  if (options.force) return "-o - cannot be used with --force: there is no file to replace";
  if (!options.inputFile.empty()) {
    return "-o - cannot be used with --input-file: standard output takes one file";
  }
  if (options.parallelJobs > 1) return "-o - cannot be used with --jobs above 1";
  if (options.tries > 1) {
    return "-o - cannot be used with --tries above 1: a new try would write the file to "
           "standard output again";
  }
  if (options.json) return "-o - cannot be used with --json: standard output carries the file";
  return {};
}

}  // namespace zebnet::zebget
