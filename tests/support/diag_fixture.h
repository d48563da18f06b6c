// Shared pieces of the message tests: an independent UTF-8 -> GBK
// conversion (iconv, not the library's code page layer) for expected bytes,
// and a run on the fake clock and client (support/run_builder.h).
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "support/fake_clock.h"
#include "support/fake_net_client.h"
#include "support/raw_answer.h"
#include "support/run_builder.h"

namespace zebnet::testing {

// UTF-8 -> GBK (code page 936) with the C library's iconv.
inline std::string gbk(const std::string& utf8) {
  struct Closer {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
  };
  iconv_t raw = iconv_open("CP936", "UTF-8");
  if (raw == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv_open(CP936, UTF-8): " << std::strerror(errno);
    return {};
  }
  std::unique_ptr<void, Closer> cd(raw);
  std::string in = utf8;
  std::string out(in.size() * 2 + 4, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  if (iconv(raw, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    ADD_FAILURE() << "iconv of \"" << utf8 << "\": " << std::strerror(errno);
    return {};
  }
  out.resize(out.size() - outLeft);
  return out;
}

// Bytes as hex, so a mismatch in a GBK text is readable in the failure.
inline std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  return out;
}

// The message as a string, up to its terminator.
inline std::string messageOf(const TestRun& obj) { return obj.status.messageCopy(); }

// The byte where the message's terminator must stand, whatever was there.
inline char terminatorPlace(TestRun& obj) {
  char c = 0;
  obj.status.withMessage([&](char* text, size_t capacity) { c = text[capacity]; });
  return c;
}

inline constexpr uint32_t kNowMs = 123'456'789;  // any tick far from 0

// A request that is never sent: the summary only counts the slots holding one.
class IdleRequest final : public net::Request {
 public:
  uint32_t send() override { return net::kErrorIncorrectHandleState; }
  const net::ResponseHead* head() const override { return nullptr; }
  net::ReadResult read() override { return net::ReadResult::end(); }
  net::ReadResult readUpTo(size_t) override { return net::ReadResult::end(); }
  void close() noexcept override {}
  net::PeerAddress peer() const override { return {net::kErrorIncorrectHandleState, {}}; }
};

inline std::unique_ptr<net::Request> dummyRequest() { return std::make_unique<IdleRequest>(); }

class DiagTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Slots given a dummy request for counting let it go before the cleanup
    // that the destructor runs.
    for (auto& slot : obj_.run.slots()) slot.request.reset();
  }

  // A fresh run in place of obj_'s, its start value as `edit` makes it.
  void restart(const std::function<void(RunBuilder&)>& edit) {
    RunBuilder made(clock_, http_);
    edit(made);
    made.rebuild(obj_);
  }

  FakeClock clock_{kNowMs};
  FakeNetClient http_;

 private:
  // After the clock and the client: its end closes what it holds through them.
  std::unique_ptr<TestRun> made_ = RunBuilder(clock_, http_).build();

 protected:
  TestRun& obj_ = *made_;
};

}  // namespace zebnet::testing
