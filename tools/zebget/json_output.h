// The --json report: one object on stdout at the end of a job, so scripts need not
// parse the human-readable lines.
//
//   {"ok":true,"exit_code":0,"result":"saved","error":0,"error_name":"ZN_OK",
//    "explanation":"...","error_kind":"none","error_lines":[],"message":"...",
//    "library_message":"...","file":"f.bin","urls":[...],
//    "content_length":N,"received_length":N,"resumed_length":N,"md5":"hex"|null,
//    "md5_verified":true,"digest":{"kind":"sha256","expected":"hex","actual":"hex"|null,
//    "verified":true}|null,"interrupted":false,"signal":0,"elapsed_seconds":1.25,
//    "average_speed":N,"connections":5,"insecure":false,"peers":[{"url":...,
//    "address":...,"port":N,"error":N}],"run":{...}|null,"servers":[{"url":...,
//    "bytes":N,...}],"events":[...]}
// Every planned download gets exactly one object, also one skipped or refused
// before its job, and a usage failure gets one too. Every text is English but
// library_message, the library's own; average_speed is the one speed: bytes
// this run fetched per second of elapsed_seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job.h"

namespace zebnet::zebget {

// A minimal streaming JSON writer: commas and string escapes are its whole job.
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(int64_t number);
  JsonWriter& value(uint64_t number);
  JsonWriter& value(int32_t number) { return value(static_cast<int64_t>(number)); }
  JsonWriter& value(uint32_t number) { return value(static_cast<uint64_t>(number)); }
  JsonWriter& value(double number);
  JsonWriter& value(bool flag);
  JsonWriter& null();

  [[nodiscard]] const std::string& text() const { return out_; }

 private:
  void separate();

  std::string out_;
  bool needComma_ = false;
};

// Escapes `text` as the body of a JSON string (UTF-8 passes through).
[[nodiscard]] std::string jsonEscape(std::string_view text);

// The report object for a finished job.
[[nodiscard]] std::string outcomeJson(const JobRequest& request, const JobOutcome& outcome);

// A planned download that ran no job, or a command line that could not run.
struct BriefOutcome {
  std::string_view result;  // "already_complete", "skipped", "not_started", "failed"
  int exitCode = 0;
  std::string_view errorKind = "none";  // an exit code's name, "interrupted"
  std::vector<std::string> lines;       // the English lines; the first is the message
  uint64_t length = 0;                  // of a file already complete
};

// The same keys as outcomeJson's, those of a job's figures empty (0, null,
// []); `request` null for a usage failure, which has no download.
[[nodiscard]] std::string briefJson(const JobRequest* request, const BriefOutcome& brief);

// Prints one report object on stdout as its own line.
void printJson(const std::string& object);

}  // namespace zebnet::zebget
