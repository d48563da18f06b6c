/*
 * Passes calls on to the shared transfer until close() sets closed_; from then on they fail with
 * kErrorInvalidHandle, or null from head().
 */
#include "net/curl_request.h"

#include "net/curl_io_thread.h"
#include "net/curl_transfer.h"
#include "net/errors.h"

namespace zebnet::net::curl {

CurlRequest::CurlRequest(std::shared_ptr<Transfer> transfer) noexcept
    : transfer_(std::move(transfer)) {}

CurlRequest::~CurlRequest() { close(); }

uint32_t CurlRequest::send() { return closed_ ? kErrorInvalidHandle : transfer_->send(); }

const ResponseHead* CurlRequest::head() const { return closed_ ? nullptr : transfer_->head(); }

ReadResult CurlRequest::read() {
  return closed_ ? ReadResult::failed(kErrorInvalidHandle) : transfer_->read();
}

ReadResult CurlRequest::readUpTo(size_t most) {
  return closed_ ? ReadResult::failed(kErrorInvalidHandle) : transfer_->read(most);
}

PeerAddress CurlRequest::peer() const {
  return closed_ ? PeerAddress{kErrorInvalidHandle, {}} : transfer_->peer();
}

void CurlRequest::close() noexcept {
  // The destructor closes again after an explicit close, which ends here.
  if (closed_) return;
  closed_ = true;
  transfer_->io().close(transfer_);
  // Comes last so the thread's load count drops only once it has let go; the transfer's destructor
  // repeats this without effect.
  transfer_->giveBackThread();
}

}  // namespace zebnet::net::curl
