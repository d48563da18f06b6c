/*
 * Separates a job's final message into its text and the run summary at its end. splitMessage finds
 * where the summary starts, and readSummary reads the fixed head and then the server groups
 * through one Reader, whose cursor moves only past what matched. A bad head means no summary at
 * all, while a bad server group merely ends the list.
 */
#include "summary.h"

#include <charconv>

namespace zebnet::zebget {
namespace {

// A cursor over the summary text that reads "<letter><number>" fields.
class Reader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips `literal`; false (cursor unchanged) when it is not next.
  bool skip(std::string_view literal) {
    if (text_.substr(pos_, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
  }

  template <typename T>
  bool field(char letter, T& value) {
    if (pos_ >= text_.size() || text_[pos_] != letter) return false;
    const char* begin = text_.data() + pos_ + 1;
    const char* end = text_.data() + text_.size();
    // Stops at the first character that is not part of the number: at "T20 S1" the value is 20 and
    // the cursor lands on the space. A number too large for T is an error, not a wrapped value.
    const auto [next, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || next == begin) return false;
    pos_ = static_cast<size_t>(next - text_.data());
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The closing "> " must match too, so a group cut from "D12> " to "D1" is refused although its
// number reads well. A failure leaves the cursor inside the group, so the caller has to stop
// there.
[[nodiscard]] bool readServer(Reader& r, ServerFigures& s) {
  return r.skip("<") && r.field('R', s.failures) && r.skip(" ") && r.field('E', s.lastError) &&
         r.skip(" ") && r.field('B', s.bytes) && r.skip(" ") && r.field('S', s.httpStatus) &&
         r.skip(" ") && r.field('L', s.badLength) && r.skip(" ") && r.field('D', s.noRanges) &&
         r.skip("> ");
}

[[nodiscard]] std::optional<RunSummary> readSummary(std::string_view text) {
  Reader r(text);
  RunSummary s;
  // Read only to check the head up to its end; the value is not kept.
  uint32_t version = 0;
  const bool head =
      r.skip(" -- ") && r.field('M', s.singleStream) && r.skip(" ") &&
      r.field('B', s.firstDataTenths) && r.skip(" ") && r.field('T', s.seconds) && r.skip(" ") &&
      r.field('S', s.averageSpeed) && r.skip(" ") && r.field('P', s.currentSpeed) && r.skip(" ") &&
      r.field('R', s.connectionsAsked) && r.skip(", ") && r.field('C', s.busyConnections) &&
      r.skip(", ") && r.field('U', s.serverCount) && r.skip(", ") && r.field('V', version);
  if (!head) return std::nullopt;
  // The count is what the text claims: U3 followed by two whole groups yields two servers, and
  // zero or less yields none.
  for (int32_t i = 0; i < s.serverCount; ++i) {
    ServerFigures server;
    if (!readServer(r, server)) break;
    s.servers.push_back(server);
  }
  return s;
}

}  // namespace

SplitMessage splitMessage(std::string_view message) {
  SplitMessage result;
  // The summary starts at the last " -- M" (the texts themselves never hold one).
  const size_t at = message.rfind(" -- M");
  // If the marker is found but the head does not parse, the whole message stays as text.
  if (at != std::string_view::npos) {
    result.summary = readSummary(message.substr(at));
    if (result.summary) {
      result.text = std::string(message.substr(0, at));
      return result;
    }
  }
  result.text = std::string(message);
  return result;
}

}  // namespace zebnet::zebget
