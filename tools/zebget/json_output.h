// The --json report: one object on stdout at the end of a job, so scripts need not
// parse the human-readable lines.
//
//   {"ok":true,"exit_code":0,"error":0,"error_name":"ZN_OK","explanation":"...",
//    "message":"...","library_message":"...","file":"f.bin","urls":[...],
//    "content_length":N,"received_length":N,"resumed_length":N,"md5":"hex"|null,
//    "md5_verified":true,"interrupted":false,"signal":0,"elapsed_seconds":1.25,
//    "average_speed":N,"connections":5,"peers":[{"url":...,"address":...,"port":N,
//    "error":N}],"run":{...}|null,"servers":[{"url":...,"bytes":N,...}],"events":[...]}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace zebnet::zebget
