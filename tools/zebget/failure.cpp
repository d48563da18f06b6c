/*
 * Turns a download's final code and message into a FailureKind and into the English lines for the
 * user. classifyFailure trusts the code first and reads the message only when the code settles
 * nothing; failureLines chooses between one line and a list with a line per mirror. Both get codes
 * from the constant tables and use splitMessage to separate the message's text from its optional
 * run summary. The text is searched for fixed Chinese fragments that reveal a failed file
 * operation, a mirror number or a status. Mirror numbers count from 1, while the vectors they
 * index count from 0.
 */
#include "failure.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "errors.h"
#include "http_reasons.h"
#include "summary.h"
#include "text.h"
#include "url.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

// A failure that one server caused. `line` names the server where "{where}"
// stands; `brief` is the same for a line that starts with the server.
struct ServerError {
  int32_t code;
  FailureKind kind;
  const char* brief;
  const char* line;
};

// The kind has a second use besides classification: endsWhenNoMirrorIsLeft takes a row of any kind
// but kOther as a sign that no mirror is left. Changing a kind here can therefore switch
// failureLines between a single line and a line per mirror.
constexpr ServerError kServerErrors[] = {
    {12002, FailureKind::kTimeout, "timed out", "the connection to {where} timed out"},
    {12007, FailureKind::kNetwork, "unknown host",
     "unknown host: cannot resolve the name of {where}"},
    {12029, FailureKind::kNetwork, "cannot connect (connection refused or no route)",
     "cannot connect to {where} (connection refused or no route)"},
    {12030, FailureKind::kNetwork, "connection cut off", "the connection to {where} was cut off"},
    {12031, FailureKind::kNetwork, "connection reset", "the connection to {where} was reset"},
    {12152, FailureKind::kNetwork, "invalid HTTP response", "invalid HTTP response from {where}"},
    {12156, FailureKind::kNetwork, "redirect failed",
     "a redirect from {where} could not be followed (its target refused the connection or "
     "could not be reached, or is not http or https)"},
    {12037, FailureKind::kTls, "expired certificate (or one not yet valid)",
     "expired certificate from {where} (or one not yet valid)"},
    {12038, FailureKind::kTls, "certificate name mismatch",
     "certificate name mismatch: the certificate of {where} is for another name"},
    {12045, FailureKind::kTls, "untrusted certificate (see --ca-certificate)",
     "untrusted certificate from {where} (see --ca-certificate)"},
    {12157, FailureKind::kTls, "TLS handshake failed", "TLS handshake with {where} failed"},
    {1223, FailureKind::kHttpStatus, "asks for credentials",
     "{where} asks for credentials (put them in the URL as user:password@host)"},
    {ZN_ERR_SHORT_DATA, FailureKind::kNetwork, "a response ended early",
     "a response from {where} ended before all of its data had arrived"},
    {ZN_ERR_LENGTH, FailureKind::kOther, "no length or a wrong length",
     "no length or a wrong length from {where} (try -n 1, or --length)"},
    {ZN_ERR_NO_RANDOM_ACCESS, FailureKind::kOther, "no byte ranges",
     "{where} does not support byte ranges, so the file cannot be fetched in parts"},
    {ZN_ERR_TOO_MUCH_DATA, FailureKind::kOther, "more data than the file can hold",
     "more data than the file can hold from {where} (a wrong --length, or a changed file)"},
};

// Failures that are not one server's.
struct JobError {
  int32_t code;
  FailureKind kind;
};

// Searched after kServerErrors and only for the kind; the wording for these codes is in oneLine's
// switch. ZN_ERR_NO_VALID_SERVER has no row in either table, so kindOfCode gives kOther and
// classifyFailure goes on to the mirrors' groups.
constexpr JobError kJobErrors[] = {
    {ZN_ERR_HTTP_STATUS, FailureKind::kHttpStatus}, {ZN_ERR_STALLED, FailureKind::kTimeout},
    {ZN_ERR_TOO_SLOW, FailureKind::kTimeout},       {ZN_ERR_MD5_MISMATCH, FailureKind::kDigest},
    {ZN_ERR_MD5_READ, FailureKind::kLocalFile},
};

// The library's texts for a failed operation on the target file (converted to
// UTF-8), by how they begin, with what zebget says instead.
struct FileOperation {
  std::string_view messageStart;
  // Ends in a space, because oneLine puts the file name straight after it.
  const char* what;
};

// The row for creating the file must stay first: oneLine compares against the address of element 0
// to recognize a file locked by another run. The order of the other rows is free, since no start
// is a prefix of another.
constexpr FileOperation kFileOperations[] = {
    {"创建下载文件<", "cannot create "},
    {"写文件<", "cannot write "},
    {"移动文件<", "cannot seek in "},
    {"读文件<", "cannot read "},
    {"设置文件<", "cannot seek to the end of "},
    {"将文件<", "cannot truncate "},
};

// The library's code when a server (401) or a proxy (407) asked for
// credentials it did not take.
constexpr int32_t kCredentialsCode = 1223;

[[nodiscard]] const ServerError* findServerError(int32_t code) {
  for (const ServerError& e : kServerErrors) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

// The system's codes for a process or system out of descriptors or
// threads: the download failed here, not at a server.
[[nodiscard]] bool isLocalResource(int32_t code) {
  return code == EMFILE || code == ENFILE || code == EAGAIN;
}

// A code found in no table, such as ENOSPC from a failed write, gives kOther. classifyFailure
// takes that as its cue to read the message, so kOther here means undecided rather than final.
[[nodiscard]] FailureKind kindOfCode(int32_t code) {
  if (code == ZN_OK) return FailureKind::kNone;
  if (isLocalResource(code)) return FailureKind::kLocalFile;
  if (const ServerError* e = findServerError(code)) return e->kind;
  for (const JobError& e : kJobErrors) {
    if (e.code == code) return e.kind;
  }
  return FailureKind::kOther;
}

[[nodiscard]] const FileOperation* findFileOperation(std::string_view text) {
  for (const FileOperation& op : kFileOperations) {
    if (text.starts_with(op.messageStart)) return &op;
  }
  return nullptr;
}

// A status the library does not take: neither unknown (0) nor 200 or 206.
[[nodiscard]] bool isErrorStatus(uint32_t status) {
  return status != 0 && status != 200 && status != 206;
}

// The number that ends just before `marker` in `text` ("第2个url": 2).
[[nodiscard]] std::optional<uint32_t> numberBefore(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  size_t begin = at;
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  uint32_t value = 0;
  // For "第2个url" the marker is found at byte 4, after the three bytes of 第 and the digit. The loop
  // steps back to byte 3 and "2" is parsed. Bytes of multi-byte UTF-8 characters lie outside '0'
  // to '9', so the loop stops at them.
  const auto [end, ec] = std::from_chars(text.data() + begin, text.data() + at, value);
  // With no digit before the marker the range is empty and from_chars reports an error; a number
  // above 4294967295 is reported as out of range. Both give nullopt.
  if (ec != std::errc() || end != text.data() + at) return std::nullopt;
  return value;
}

// The number right after `marker` ("返回码为404": 404).
[[nodiscard]] std::optional<uint32_t> numberAfter(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  // The marker's size is in bytes, so this lands on the first byte after it. Unlike numberBefore,
  // any text may follow the digits.
  const char* begin = text.data() + at + marker.size();
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc() || end == begin) return std::nullopt;
  return value;
}

// The mirror (1-based) the library's text names: "第%d个url" or "第%d个URL".
[[nodiscard]] std::optional<size_t> mirrorNamed(std::string_view text, size_t urlCount) {
  std::optional<uint32_t> n = numberBefore(text, "个url");
  if (!n) n = numberBefore(text, "个URL");
  // Callers index urls with the result minus 1, so 0 and numbers past the list are dropped here.
  // With two URLs, a text naming mirror 3 counts as naming none.
  if (!n || *n == 0 || *n > urlCount) return std::nullopt;
  return *n;
}

[[nodiscard]] std::string replaceWhere(std::string_view line, std::string_view where) {
  std::string out(line);
  const size_t at = out.find("{where}");
  // 7 is the length of "{where}". Only the first placeholder is replaced, so a table line may hold
  // just one.
  if (at != std::string::npos) out.replace(at, 7, where);
  return out;
}

[[nodiscard]] std::string proxySuffix(const FailureContext& c) {
  return c.proxy ? " through proxy " + maskPassword(*c.proxy) : std::string();
}

// "mirror 2 (example.org:8080)"; the bare "example.org:8080" for a single URL.
[[nodiscard]] std::string mirrorName(const FailureContext& c, size_t mirror) {
  // `mirror` must lie between 1 and the number of URLs; nothing is checked here. Callers pass a
  // result of mirrorNamed, a loop index plus 1, or 1 when there is a single URL.
  const std::string hostPort = hostAndPort(c.urls[mirror - 1]);
  if (c.urls.size() == 1) return hostPort;
  return "mirror " + std::to_string(mirror) + " (" + hostPort + ")";
}

[[nodiscard]] std::string where(const FailureContext& c, std::optional<size_t> mirror) {
  std::string text;
  // A single URL is named even when the message gave no mirror number, since no other server can
  // be meant. With several URLs and no number, the text stays at "a mirror".
  if (c.urls.size() == 1) {
    text = mirrorName(c, 1);
  } else if (mirror) {
    text = mirrorName(c, *mirror);
  } else {
    text = c.urls.empty() ? "the server" : "a mirror";
  }
  return text + proxySuffix(c);
}

// A server's 401: whether the credentials were missing or refused, and where
// they can be given. A proxy's 407 keeps the table's line.
[[nodiscard]] std::string credentialsBrief(const FailureContext& c, std::optional<size_t> mirror) {
  const auto& sent = c.credentialsSent;
  // A named mirror counts only if its own entry is set; an entry beyond the end of credentialsSent
  // means nothing was sent. When no mirror is known, one set entry anywhere is enough for
  // "refused".
  const bool given = mirror ? *mirror <= sent.size() && sent[*mirror - 1]
                            : std::find(sent.begin(), sent.end(), true) != sent.end();
  if (given) {
    return "refused the user name and password (check those of -u, --netrc or the URL)";
  }
  return "asks for a user name and password (give them with -u USER[:PASS] or --netrc)";
}

[[nodiscard]] bool proxyAskedForCredentials(const SplitMessage& split,
                                            std::optional<size_t> mirror) {
  if (!split.summary) return false;
  const auto& groups = split.summary->servers;
  // A named mirror with a group is judged by that group alone, so another mirror's 407 does not
  // matter. Without such a group, a 407 anywhere points to the proxy.
  if (mirror && *mirror <= groups.size()) return groups[*mirror - 1].httpStatus == 407;
  return std::any_of(groups.begin(), groups.end(),
                     [](const ServerFigures& g) { return g.httpStatus == 407; });
}

[[nodiscard]] std::string statusOrGeneric(std::optional<uint32_t> status) {
  if (status && isErrorStatus(*status)) return describeStatus(*status);
  return "an HTTP status other than 200 or 206";
}

// What a mirror's group in the run summary says went wrong with it.
[[nodiscard]] std::string groupText(const ServerFigures& g, const FailureContext& c,
                                    size_t mirror) {
  // Must come before the general status test, which would also match 401 and print only the
  // status, without telling the user how to give credentials.
  if (g.lastError == kCredentialsCode && g.httpStatus == 401) return credentialsBrief(c, mirror);
  if (isErrorStatus(g.httpStatus)) return describeStatus(g.httpStatus);
  if (g.lastError != 0) {
    const auto code = static_cast<int32_t>(g.lastError);
    if (const ServerError* e = findServerError(code)) return e->brief;
    return explainError(code);
  }
  // The two counters are looked at last, so a recorded status or error code wins over them.
  if (g.badLength != 0) return "no length or a wrong length";
  if (g.noRanges != 0) return "no byte ranges";
  return "no error recorded";
}

// Uses the same order as groupText, status before code. A group with only badLength or noRanges
// set gives kNone, so sharedGroupKind skips it.
[[nodiscard]] FailureKind groupKind(const ServerFigures& g) {
  if (isErrorStatus(g.httpStatus)) return FailureKind::kHttpStatus;
  if (g.lastError != 0) return kindOfCode(static_cast<int32_t>(g.lastError));
  return FailureKind::kNone;
}

// The kind all mirrors with a recorded failure share, or kOther.
[[nodiscard]] FailureKind sharedGroupKind(const SplitMessage& split) {
  FailureKind shared = FailureKind::kNone;
  if (split.summary) {
    for (const ServerFigures& g : split.summary->servers) {
      const FailureKind kind = groupKind(g);
      if (kind == FailureKind::kNone) continue;
      // Two groups with timeouts and one with nothing recorded give kTimeout, but a timeout and a
      // 404 give kOther. If no group has a failure, the result is kOther too, never kNone, as the
      // job did fail.
      if (shared != FailureKind::kNone && kind != shared) return FailureKind::kOther;
      shared = kind;
    }
  }
  return shared == FailureKind::kNone ? FailureKind::kOther : shared;
}

// Codes with which a job of several mirrors ends only once none is left.
[[nodiscard]] bool endsWhenNoMirrorIsLeft(int32_t code) {
  if (code == ZN_ERR_HTTP_STATUS || code == ZN_ERR_NO_VALID_SERVER) return true;
  // Rows of kind kOther, such as a wrong length or no byte ranges, do not count, so failureLines
  // reports those on one line even with several mirrors.
  const ServerError* e = findServerError(code);
  return e != nullptr && e->kind != FailureKind::kOther;
}

// The short text for the mirror the final message names: its status or code.
[[nodiscard]] std::string finalErrorBrief(int32_t error, std::optional<uint32_t> status,
                                          const FailureContext& c, size_t mirror) {
  // An empty optional compares unequal to 407, so an unknown status is treated as the server's own
  // request for credentials.
  if (error == kCredentialsCode && status != 407u) return credentialsBrief(c, mirror);
  if (error == ZN_ERR_HTTP_STATUS) return statusOrGeneric(status);
  if (const ServerError* e = findServerError(error)) return e->brief;
  return explainError(error);
}

// split.summary must hold a value, because it is dereferenced without a test; failureLines checks
// it before calling.
[[nodiscard]] std::vector<std::string> everyMirrorLines(int32_t error, const SplitMessage& split,
                                                        const FailureContext& c) {
  std::vector<std::string> lines{"download failed: every mirror failed" + proxySuffix(c)};
  const std::optional<size_t> named = mirrorNamed(split.text, c.urls.size());
  const std::vector<ServerFigures>& groups = split.summary->servers;
  for (size_t i = 0; i < c.urls.size(); ++i) {
    std::string text;
    // The final code belongs to the mirror the text names, so it is used for that one and the
    // others get their groups' text. ZN_ERR_NO_VALID_SERVER describes no single mirror, so then
    // the named one uses its group as well.
    if (named && *named == i + 1 && error != ZN_ERR_NO_VALID_SERVER) {
      // A status in the text takes precedence over the one in the mirror's group.
      const std::optional<uint32_t> status = numberAfter(split.text, "返回码为");
      text = finalErrorBrief(error,
                             status              ? status
                             : i < groups.size() ? std::optional<uint32_t>(groups[i].httpStatus)
                                                 : std::nullopt,
                             c, i + 1);
    } else if (i < groups.size()) {
      text = groupText(groups[i], c, i + 1);
    } else {
      text = "no details";  // its group did not fit the message
    }
    lines.push_back("  " + mirrorName(c, i + 1) + ": " + text);
  }
  return lines;
}

// The file a file operation's message names ("创建下载文件<PATH>失败"), or
// `fallback` when it names none.
[[nodiscard]] std::string namedFile(std::string_view text, const FileOperation& op,
                                    const std::string& fallback) {
  const size_t start = text.find(op.messageStart);
  if (start == std::string_view::npos) return fallback;
  // messageStart includes the '<', so the path begins right here. An unclosed or empty name gives
  // the fallback.
  const size_t from = start + op.messageStart.size();
  const size_t end = text.find('>', from);
  if (end == std::string_view::npos || end == from) return fallback;
  return std::string(text.substr(from, end - from));
}

[[nodiscard]] std::string systemReason(int32_t code) {
  // Positive codes below 4096 are read as errno values, the range Linux keeps for them; the rest
  // go to explainError.
  if (code > 0 && code < 4096) return std::strerror(code);
  return explainError(code);
}

[[nodiscard]] std::string oneLine(int32_t error, const SplitMessage& split,
                                  const FailureContext& c) {
  const std::optional<size_t> mirror = mirrorNamed(split.text, c.urls.size());
  // This must come before isLocalResource. On Linux EWOULDBLOCK equals EAGAIN, so a file locked by
  // another run would otherwise be reported as a lack of resources. Likewise EMFILE while creating
  // the target names the file that could not be created.
  if (const FileOperation* op = findFileOperation(split.text)) {
    // The library's lock: a second run found the file in use by another.
    if (op == &kFileOperations[0] && error == EWOULDBLOCK) {
      return "another download is using " + namedFile(split.text, *op, c.file);
    }
    return cat({op->what, c.file, ": ", systemReason(error)});
  }
  if (isLocalResource(error)) {
    return cat({"this system ran out of resources: ", std::strerror(error), " (",
                strerrorname_np(error),
                "); run fewer downloads or connections at once (-j, -n), or raise the limit "
                "(ulimit -n)"});
  }
  switch (error) {
    case ZN_ERR_HTTP_STATUS: {
      std::optional<uint32_t> status = numberAfter(split.text, "返回码为");
      // If the text has no status, the named mirror's group supplies one. A 0 there means unknown,
      // and statusOrGeneric then falls back to its general wording.
      if (!status && mirror && split.summary && *mirror <= split.summary->servers.size()) {
        status = split.summary->servers[*mirror - 1].httpStatus;
      }
      return statusOrGeneric(status) + " from " + where(c, mirror);
    }
    case ZN_ERR_MD5_MISMATCH:
      return "digest mismatch: " + c.file + " does not match the expected digest and was removed";
    case ZN_ERR_MD5_READ:
      return "cannot read " + c.file + " to check its digest";
    case ZN_ERR_STALLED:
      return "the transfer stalled: no data arrived for more than 300 seconds";
    case ZN_ERR_TOO_SLOW:
      return "the transfer was given up: its average rate stayed too low (below 256 bytes/s, "
             "or a quarter of --limit-rate when that is lower)";
    case ZN_ERR_LENGTH:
      // The library's text for a length that is there but not the host's.
      if (c.length != 0 && split.text.find("返回长度信息不正确") != std::string_view::npos) {
        return cat({"the file at ", where(c, mirror), " has another length than --length ",
                    std::to_string(c.length)});
      }
      // Leaves the switch for the explainError text at the end, which also gets the library's own
      // text.
      break;
    case ZN_ERR_NO_VALID_SERVER:
      if (c.urls.size() == 1 && split.summary && !split.summary->servers.empty()) {
        return "no server left to ask: " + where(c, 1) + ": " +
               groupText(split.summary->servers.front(), c, 1);
      }
      break;
    case kCredentialsCode:
      if (!proxyAskedForCredentials(split, mirror)) {
        // With one URL the mirror is passed as 1 even if the text named none, so credentialsBrief
        // looks at that URL's own entry.
        return where(c, mirror) + " " +
               credentialsBrief(c, c.urls.size() == 1 ? std::optional<size_t>(1) : mirror);
      } else {
        // A proxy that wants credentials takes them from --proxy, never from
        // the URL of the download.
        std::string line = "the proxy";
        if (c.proxy) line.append(" ").append(maskPassword(*c.proxy));
        return line.append(" asks for credentials (give them as --proxy user:password@host)");
      }
    default:
      if (const ServerError* e = findServerError(error))
        return replaceWhere(e->line, where(c, mirror));
      break;
  }
  std::string line = explainError(error, split.text);
  if (mirror) line += ", at " + where(c, mirror);
  return line;
}

}  // namespace

std::string describeStatus(uint32_t status) {
  const std::string_view phrase = httpReasonPhrase(status);
  if (phrase.empty()) return "HTTP status " + std::to_string(status);
  return cat({std::to_string(status), " ", phrase});
}

FailureKind classifyFailure(int32_t error, std::string_view libraryMessage) {
  const FailureKind kind = kindOfCode(error);
  // A definite kind from the code wins and the message is not read. ENOSPC with a text starting
  // "写文件<" passes this test as kOther and becomes kLocalFile below, so zebget exits with 3.
  if (kind != FailureKind::kOther) return kind;
  const SplitMessage split = splitMessage(libraryMessage);
  if (findFileOperation(split.text) != nullptr) return FailureKind::kLocalFile;
  if (error == ZN_ERR_NO_VALID_SERVER) return sharedGroupKind(split);
  return FailureKind::kOther;
}

std::vector<std::string> failureLines(int32_t error, std::string_view libraryMessage,
                                      const FailureContext& context) {
  if (error == ZN_OK) return {};
  const SplitMessage split = splitMessage(libraryMessage);
  // The summary test also protects everyMirrorLines, which dereferences it. Several mirrors
  // without a summary, or a code that does not mean all are gone, get one line.
  if (context.urls.size() > 1 && split.summary && endsWhenNoMirrorIsLeft(error)) {
    return everyMirrorLines(error, split, context);
  }
  return {"download failed: " + oneLine(error, split, context)};
}

}  // namespace zebnet::zebget
