// The handles the client hands out.  Every session, connect and request is
// an object registered under a handle value that is never reused, so a call
// with a stale or foreign handle fails with kErrorInvalidHandle instead of
// touching freed memory.  The table holds one reference per live handle; a
// call holds its own while it runs, so closing a handle on one thread never
// pulls an object from under a call on another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/http_client.h"

namespace zebnet::platform::curl {

class Session;

enum class HandleKind { kSession, kConnect, kRequest };

class HandleObject {
 public:
  explicit HandleObject(HandleKind kind) noexcept : kind_(kind) {}
  virtual ~HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

  [[nodiscard]] HandleKind kind() const noexcept { return kind_; }
  // The value the caller knows this object by (set once, at registration,
  // before the value is handed out).
  [[nodiscard]] HINTERNET handle() const noexcept { return handle_; }
  void setHandle(HINTERNET handle) noexcept { handle_ = handle; }
  // The session a connect or request belongs to; null for a session.
  [[nodiscard]] virtual const Session* owner() const noexcept = 0;

 private:
  HandleKind kind_;
  HINTERNET handle_ = nullptr;
};

// Where a connect handle's requests go.
struct Target {
  bool secure = false;  // https
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

class Connect final : public HandleObject {
 public:
  Connect(std::shared_ptr<Session> session, Target target)
      : HandleObject(HandleKind::kConnect),
        session_(std::move(session)),
        target_(std::move(target)) {}

  [[nodiscard]] const std::shared_ptr<Session>& session() const noexcept { return session_; }
  [[nodiscard]] const Target& target() const noexcept { return target_; }
  [[nodiscard]] const Session* owner() const noexcept override { return session_.get(); }

 private:
  std::shared_ptr<Session> session_;
  Target target_;
};

class HandleTable {
 public:
  // Registers object under a fresh handle value and returns it.
  HINTERNET add(std::shared_ptr<HandleObject> object);
  // The object behind handle when it is of the given kind; null otherwise.
  [[nodiscard]] std::shared_ptr<HandleObject> find(HINTERNET handle, HandleKind kind) const;
  // The object behind handle whatever its kind; null when unknown.
  [[nodiscard]] std::shared_ptr<HandleObject> find(HINTERNET handle) const;
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> findAs(HINTERNET handle, HandleKind kind) const {
    return std::static_pointer_cast<T>(find(handle, kind));
  }
  // Unregisters handle and returns its object (null when unknown).
  std::shared_ptr<HandleObject> remove(HINTERNET handle);
  // Unregisters every object for which match holds and returns them.
  std::vector<std::shared_ptr<HandleObject>> removeIf(
      const std::function<bool(const HandleObject&)>& match);

 private:
  mutable std::mutex mutex_;
  uintptr_t next_ = 0x1000;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects_;
};

}  // namespace zebnet::platform::curl
