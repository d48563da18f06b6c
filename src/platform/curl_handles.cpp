/*
 * Maps handle values to shared objects, with one mutex around the map and the counter. Lookups
 * return a shared_ptr copy, so an object stays valid after the lock is released, even if its
 * handle is removed meanwhile. Removal hands the table's reference to the caller, who does any
 * closing outside the lock.
 */
#include "platform/curl_handles.h"

namespace zebnet::platform::curl {

HINTERNET HandleTable::add(std::shared_ptr<HandleObject> object) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Values advance by 8 so they look like the aligned pointers a caller may
  // expect, and are never handed out twice.
  next_ += 8;
  const uintptr_t value = next_;
  // The object learns its value before it enters the map, so a thread that finds it sees the
  // handle already set. The first value is 0x1008.
  object->setHandle(reinterpret_cast<HINTERNET>(value));
  objects_.emplace(value, std::move(object));
  return reinterpret_cast<HINTERNET>(value);
}

std::shared_ptr<HandleObject> HandleTable::find(HINTERNET handle) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
  return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> HandleTable::find(HINTERNET handle, HandleKind kind) const {
  // find(handle) takes the mutex itself, so it must not be held here.
  std::shared_ptr<HandleObject> object = find(handle);
  return object && object->kind() == kind ? object : nullptr;
}

std::shared_ptr<HandleObject> HandleTable::remove(HINTERNET handle) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == objects_.end()) return nullptr;
  // Moving the reference out first means that erase destroys no object while the mutex is held.
  std::shared_ptr<HandleObject> object = std::move(it->second);
  objects_.erase(it);
  return object;
}

std::vector<std::shared_ptr<HandleObject>> HandleTable::removeIf(
    const std::function<bool(const HandleObject&)>& match) {
  std::vector<std::shared_ptr<HandleObject>> removed;
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto it = objects_.begin(); it != objects_.end();) {
    // match runs under the mutex and must not call back into the table, or it would deadlock.
    if (match(*it->second)) {
      removed.push_back(std::move(it->second));
      it = objects_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace zebnet::platform::curl
