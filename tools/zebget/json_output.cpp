/*
 * Builds one-line JSON reports about downloads and prints them on stdout. outcomeJson describes a
 * finished job, briefJson a download that ran none or a command line that failed; both push keys
 * and values through a JsonWriter, which appends to one string and notes in needComma_ whether a
 * comma is due. The writer does not check nesting, so callers must close what they open and give
 * each key one value. The helpers in between turn outcome, exit code and request into names,
 * messages and nested objects. Both reports write the same top-level keys in the same order, so a
 * change to one belongs in the other.
 */
#include "json_output.h"

#include <cmath>
#include <cstdio>

#include "errors.h"
#include "exit_codes.h"
#include "failure.h"
#include "max_time.h"
#include "part_file.h"
#include "report.h"
#include "summary.h"
#include "url.h"
#include "zebnet.h"

namespace zebnet::zebget {

// Line breaks in the text come out as escapes, which keeps a whole report on one line. The 8 spare
// bytes leave room for a few escapes before the string has to grow.
std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // Where plain char is signed, UTF-8 bytes from 0x80 up are negative; compared without this
    // cast they would count as below 0x20 and be escaped instead of copied.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", u);
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// Called before a key, a value or an opening bracket, but not before a closing one. Opening
// brackets and key() clear the flag again, so key a, value 1, key b gives {"a":1,"b": with a
// single comma.
void JsonWriter::separate() {
  if (needComma_) out_.push_back(',');
  needComma_ = true;
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_.push_back('{');
  needComma_ = false;
  return *this;
}

// The closed object is itself an item of whatever encloses it, so a comma is due next even if it
// was empty, as in [{},{}]. This is why one flag does and no stack of levels is needed.
JsonWriter& JsonWriter::endObject() {
  out_.push_back('}');
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  out_.push_back('[');
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_.push_back(']');
  needComma_ = true;
  return *this;
}

// Clearing the flag after the colon keeps a comma away from the value; the value's own separate()
// sets it again for the next key.
JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  out_ += '"' + jsonEscape(name) + "\":";
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  out_ += '"' + jsonEscape(text) + '"';
  return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
  separate();
  out_ += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
  separate();
  out_ += std::to_string(number);
  return *this;
}

// JSON has no NaN or infinity, so these become null, still counted as an item for the commas.
// Other numbers get three decimals: 1.25 is written as 1.250.
JsonWriter& JsonWriter::value(double number) {
  separate();
  if (!std::isfinite(number)) {
    out_ += "null";
    return *this;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", number);
  out_ += text;
  return *this;
}

// A pointer converts to bool in preference to string_view, so string literals would end up here
// without the const char* overload in the class.
JsonWriter& JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

namespace {

// The kind of failure by its exit code's name; "interrupted" for a signal.
[[nodiscard]] std::string_view errorKind(const JobOutcome& outcome, int exitCode) {
  if (exitCode == 0) return "none";
  // A reached time limit outranks a signal, here and in the other functions that look at both;
  // such a job takes its kind from the exit code.
  if (outcome.signal != 0 && !outcome.maxTimeReached) return "interrupted";
  for (const ExitCodeInfo& e : kExitCodes) {
    if (e.code == exitCode) return e.name;
  }
  return "other";
}

[[nodiscard]] std::string_view digestKindName(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5:
      return "md5";
    case DigestKind::kSha256:
      return "sha256";
    case DigestKind::kSha512:
      return "sha512";
  }
  return "md5";
}

// The high half of a byte comes first, so 0xAF gives "af".
[[nodiscard]] std::string hexBytes(const std::vector<uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  return text;
}

void optionalString(JsonWriter& j, const std::optional<std::string>& text) {
  if (text) {
    j.value(*text);
  } else {
    j.null();
  }
}

// One object for whichever digest was asked for: the expected value, the
// actual one when known (the library hands out the MD5 it computed; a SHA-2
// digest only shows through its match), and whether they matched; null
// when no digest is known.
void writeDigest(JsonWriter& j, const JobRequest& request, const JobOutcome& outcome,
                 bool succeeded) {
  // The key is already out, so each path below has to write exactly one value, be it an object or
  // null.
  j.key("digest");
  const std::optional<std::string> md5 =
      outcome.md5 ? std::optional<std::string>(hexDigest(*outcome.md5)) : std::nullopt;
  // A requested checksum takes precedence over an MD5. Success stands for the match, so the
  // expected text is repeated as the actual one; after a failure that is null.
  if (request.checksum) {
    const std::string expected = hexBytes(request.checksum->bytes);
    j.beginObject().key("kind").value(digestKindName(request.checksum->kind));
    j.key("expected").value(expected).key("actual");
    optionalString(j, succeeded ? std::optional<std::string>(expected) : std::nullopt);
    j.key("verified").value(succeeded).endObject();
    return;
  }
  // An MD5 the job yielded unasked still gets an object, with expected null and verified false.
  if (!request.md5 && !md5) {
    j.null();
    return;
  }
  j.beginObject().key("kind").value("md5").key("expected");
  optionalString(j,
                 request.md5 ? std::optional<std::string>(hexDigest(*request.md5)) : std::nullopt);
  j.key("actual");
  optionalString(j, md5);
  j.key("verified").value(request.md5.has_value() && succeeded).endObject();
}

// The English line that sums the outcome up (the library's own text stays in
// library_message).
[[nodiscard]] std::string englishMessage(const JobRequest& request, const JobOutcome& outcome,
                                         int exitCode) {
  if (exitCode == 0) {
    return "saved " + request.output + " (" + std::to_string(outcome.receivedLength) + " bytes)";
  }
  // The first reason that applies becomes the message: the time limit, then the finish error of a
  // started job, then a signal, and only then the library's error code.
  if (outcome.maxTimeReached) return maxTimeLine(request);
  if (outcome.started && !outcome.finishError.empty()) return outcome.finishError;
  if (outcome.signal != 0) {
    std::string line = interruptedLine(request, outcome);
    // The 8 is the length of "zebget: ", which the other messages here do not carry.
    if (line.starts_with("zebget: ")) line.erase(0, 8);
    return line;
  }
  const auto lines = failureLines(outcome.error, outcome.message, failureContext(request));
  return lines.empty() ? "download failed: the library did not take the job on" : lines.front();
}

[[nodiscard]] std::string_view resultName(const JobOutcome& outcome, int exitCode) {
  if (exitCode == 0) return "saved";
  if (outcome.signal != 0 && !outcome.maxTimeReached) return "interrupted";
  return "failed";
}

// What the servers said: null before any answer was accepted, and the last
// Retry-After of each mirror (null where it sent none).
void writeFacts(JsonWriter& j, const ResponseFacts& f, const JobRequest& request) {
  // A Retry-After list alone is enough for an object, even when no answer was accepted.
  if (!f.answered && f.retryAfter.empty()) {
    j.null();
    return;
  }
  j.beginObject();
  j.key("final_url").value(maskPassword(f.finalUrl));
  j.key("file_name").value(f.fileName);
  j.key("content_type").value(f.contentType);
  j.key("validator").value(f.validator);
  j.key("last_modified");
  if (f.lastModified != 0) {
    j.value(f.lastModified);
  } else {
    j.null();
  }
  j.key("retry_after").beginArray();
  // Runs over the request's URLs rather than the list, so that entry k belongs to URL k: three
  // URLs and a list of one value give that value and two nulls.
  for (size_t k = 0; k < request.urls.size(); ++k) {
    if (k < f.retryAfter.size() && f.retryAfter[k]) {
      j.value(*f.retryAfter[k]);
    } else {
      j.null();
    }
  }
  j.endArray();
  j.endObject();
}

}  // namespace

std::string outcomeJson(const JobRequest& request, const JobOutcome& outcome) {
  // The summary behind "run" and "servers" is taken out of the library's message here;
  // library_message still gets that message whole.
  const SplitMessage split = splitMessage(outcome.message);
  const int exitCode = exitCodeFor(outcome);
  // The std::min keeps the difference from wrapping to a huge number: 1000 received with 400
  // resumed gives 600, and 100 received with 400 resumed gives 0.
  const uint64_t fetched =
      outcome.receivedLength - std::min(outcome.receivedLength, outcome.resumedLength);
  // The floor only serves the division for average_speed, where 500 bytes in 0 s give 500000;
  // elapsed_seconds reports the measured value.
  const double seconds = outcome.seconds > 0.001 ? outcome.seconds : 0.001;

  JsonWriter j;
  j.beginObject();
  j.key("ok").value(exitCode == 0);
  j.key("exit_code").value(static_cast<int32_t>(exitCode));
  j.key("result").value(resultName(outcome, exitCode));
  j.key("error").value(outcome.error);
  j.key("error_name").value(errorName(outcome.error, outcome.message));
  j.key("explanation").value(explainError(outcome.error, outcome.message));
  j.key("error_kind").value(errorKind(outcome, exitCode));
  j.key("error_lines").beginArray();
  // The array stays empty after a success and after a signal without a reached time limit, though
  // "message" has its line then too.
  if (outcome.maxTimeReached) {
    j.value(maxTimeLine(request));
  } else if (exitCode != 0 && outcome.signal == 0) {
    // A complete download the library reported that could not be put under
    // its name, or a job stopped for its file: the line says why.
    if (!outcome.finishError.empty()) {
      j.value(outcome.finishError);
    } else {
      for (const auto& line :
           failureLines(outcome.error, outcome.message, failureContext(request))) {
        j.value(line);
      }
    }
  }
  j.endArray();
  j.key("message").value(englishMessage(request, outcome, exitCode));
  j.key("library_message").value(outcome.message);
  j.key("file").value(request.output);
  j.key("urls").beginArray();
  for (const auto& url : request.urls) j.value(maskPassword(url));
  j.endArray();
  j.key("content_length").value(outcome.contentLength);
  j.key("received_length").value(outcome.receivedLength);
  j.key("resumed_length").value(outcome.resumedLength);
  j.key("md5");
  if (outcome.md5) {
    j.value(hexDigest(*outcome.md5));
  } else {
    j.null();
  }
  // False does not have to mean a mismatch: it also stands when no MD5 was asked for, even if
  // "md5" shows one.
  j.key("md5_verified").value(request.md5.has_value() && exitCode == 0);
  writeDigest(j, request, outcome, exitCode == 0);
  j.key("interrupted").value(outcome.signal != 0 && !outcome.maxTimeReached);
  j.key("signal").value(static_cast<int32_t>(outcome.signal));
  j.key("elapsed_seconds").value(outcome.seconds);
  // The one speed: bytes this run fetched (resumed ones excluded) per second of
  // elapsed_seconds.
  j.key("average_speed").value(static_cast<uint64_t>(static_cast<double>(fetched) / seconds));
  j.key("connections").value(request.connections);
  j.key("insecure").value(request.insecure);

  j.key("peers").beginArray();
  // Peers are paired with URLs by index; one beyond the URL list gets an empty url instead of a
  // read past the end. The servers below follow the same rule.
  for (size_t i = 0; i < outcome.peers.size(); ++i) {
    const PeerAddress& p = outcome.peers[i];
    j.beginObject().key("url").value(i < request.urls.size() ? maskPassword(request.urls[i]) : "");
    j.key("address");
    if (p.address.empty()) {
      j.null();
    } else {
      j.value(p.address);
    }
    j.key("port").value(static_cast<uint32_t>(p.port)).key("error").value(p.error).endObject();
  }
  j.endArray();

  j.key("run");
  if (split.summary) {
    // The time to the first data is held in tenths of a second, so 12 is written as 1.200.
    const RunSummary& r = *split.summary;
    j.beginObject()
        .key("single_stream")
        .value(r.singleStream != 0)
        .key("seconds")
        .value(r.seconds)
        .key("first_data_seconds")
        .value(r.firstDataTenths / 10.0)
        .key("connections_asked")
        .value(r.connectionsAsked)
        .key("busy_connections")
        .value(r.busyConnections)
        .key("server_count")
        .value(r.serverCount)
        .endObject();
  } else {
    j.null();
  }

  // Without a summary this is an empty array while "run" is null, so a script can loop over it
  // unchecked.
  j.key("servers").beginArray();
  if (split.summary) {
    for (size_t i = 0; i < split.summary->servers.size(); ++i) {
      const ServerFigures& s = split.summary->servers[i];
      j.beginObject()
          .key("url")
          .value(i < request.urls.size() ? maskPassword(request.urls[i]) : "")
          .key("bytes")
          .value(s.bytes)
          .key("http_status")
          .value(s.httpStatus)
          .key("failures")
          .value(s.failures)
          .key("last_error")
          .value(s.lastError)
          .key("bad_length")
          .value(s.badLength)
          .key("no_ranges")
          .value(s.noRanges)
          .endObject();
    }
  }
  j.endArray();

  j.key("events").beginArray();
  for (const auto& e : outcome.events) {
    j.beginObject().key("code").value(e.code).key("host").value(e.host).endObject();
  }
  j.endArray();
  // Falls back to the requested name when the finish step recorded none, so a failed job can show
  // a name here as well.
  j.key("saved_as").value(outcome.finish.savedAs.empty() ? request.output : outcome.finish.savedAs);
  j.key("response");
  writeFacts(j, outcome.facts, request);
  j.endObject();
  return j.text();
}

std::string briefJson(const JobRequest* request, const BriefOutcome& brief) {
  JsonWriter j;
  j.beginObject();
  j.key("ok").value(brief.exitCode == 0);
  j.key("exit_code").value(static_cast<int32_t>(brief.exitCode));
  j.key("result").value(brief.result);
  // Stays 0 even for a failure, as no job gave an error code; exit_code and error_kind tell the
  // failure.
  j.key("error").value(static_cast<int32_t>(0));
  j.key("error_name").value("");
  j.key("explanation").value("");
  j.key("error_kind").value(brief.errorKind);
  j.key("error_lines").beginArray();
  // The lines count as errors only with a nonzero exit code. A skipped download that exits with 0
  // leaves this array empty, while its first line still becomes the message.
  if (brief.exitCode != 0) {
    for (const auto& line : brief.lines) j.value(line);
  }
  j.endArray();
  j.key("message").value(brief.lines.empty() ? std::string() : brief.lines.front());
  j.key("library_message").value("");
  j.key("file").value(request != nullptr ? request->output : std::string());
  j.key("urls").beginArray();
  if (request != nullptr) {
    for (const auto& url : request->urls) j.value(maskPassword(url));
  }
  j.endArray();
  j.key("content_length").value(brief.length);
  j.key("received_length").value(brief.length);
  j.key("resumed_length").value(static_cast<uint64_t>(0));
  j.key("md5").null();
  j.key("md5_verified").value(false);
  j.key("digest").null();
  // Derived from the kind's text alone; "signal" stays 0 even when this is true.
  j.key("interrupted").value(brief.errorKind == "interrupted");
  j.key("signal").value(static_cast<int32_t>(0));
  j.key("elapsed_seconds").value(0.0);
  j.key("average_speed").value(static_cast<uint64_t>(0));
  j.key("connections").value(request != nullptr ? request->connections : 0u);
  j.key("insecure").value(request != nullptr && request->insecure);
  j.key("peers").beginArray().endArray();
  j.key("run").null();
  j.key("servers").beginArray().endArray();
  j.key("events").beginArray().endArray();
  j.key("saved_as").value(request != nullptr ? request->output : std::string());
  j.key("response").null();
  j.endObject();
  return j.text();
}

// Object and line end go out in one fwrite, and the flush hands the report to a reading script at
// once, even when stdout is a pipe.
void printJson(const std::string& object) {
  const std::string line = object + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zebnet::zebget
