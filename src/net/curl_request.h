// The request object the caller owns: a handle on the transfer its I/O
// thread runs.  Closing it (or letting it go) takes the transfer off the
// thread before returning, so its sink is never called afterwards.
#pragma once

#include <memory>

#include "net/http_client.h"

namespace zebnet::net::curl {

class Transfer;

class CurlRequest final : public Request {
 public:
  explicit CurlRequest(std::shared_ptr<Transfer> transfer) noexcept;
  ~CurlRequest() override;

  [[nodiscard]] uint32_t send() override;
  [[nodiscard]] const ResponseHead* head() const override;
  [[nodiscard]] ReadResult read() override;
  [[nodiscard]] ReadResult readUpTo(size_t most) override;
  void close() noexcept override;
  [[nodiscard]] PeerAddress peer() const override;

 private:
  // Kept after the close, so that a head handed out stays valid as long as
  // this object.
  std::shared_ptr<Transfer> transfer_;
  bool closed_ = false;
};

}  // namespace zebnet::net::curl
