// What the host reads while a job runs and after it has ended.  The state
// queries also collect an ended job.
#include <cstddef>
#include <cstring>

#include "job/download_object.h"

namespace zebnet {

// Only a collected job fills error and text; until then both are left as the host passed them.
uint32_t DownloadObject::getState(int32_t* error, const char** text) {
  if (waitAndCleanup(1)) {
    if (text != nullptr) *text = status.message();
    if (error != nullptr) *error = status.code();
    return ZN_STATE_IDLE;
  }
  const uint32_t current = status.state;
  // An idle state that waitAndCleanup has not collected yet is reported as ending, so the host
  // sees idle only once the cleanup is done.
  return current == ZN_STATE_IDLE ? ZN_STATE_ENDING : current;
}

uint32_t DownloadObject::getStateW(int32_t* error, const char16_t** text) {
  if (waitAndCleanup(1)) {
    if (text != nullptr) *text = status.wideMessage();
    if (error != nullptr) *error = status.code();
    return ZN_STATE_IDLE;
  }
  const uint32_t current = status.state;
  return current == ZN_STATE_IDLE ? ZN_STATE_ENDING : current;
}

int32_t DownloadObject::getLastError(const char** text) {
  if (text != nullptr) *text = status.message();
  return status.code();
}

int32_t DownloadObject::getLastErrorW(const char16_t** text) {
  const char16_t* wide = status.wideMessage();
  if (text != nullptr) *text = wide;
  return status.code();
}

uint64_t DownloadObject::readLength(const Relaxed<uint64_t>& field) {
  if (run.mutex()) {
    platform::MutexLock guard(*run.mutex());
    return field;
  }
  return field;
}

uint64_t DownloadObject::getContentLength() { return readLength(status.contentLength); }
uint64_t DownloadObject::getReceivedLength() { return readLength(status.receivedLength); }
uint64_t DownloadObject::getResumedLength() { return readLength(status.resumedLength); }
uint32_t DownloadObject::getJobFacts(ZnJobFacts* facts) {
  if (facts == nullptr || facts->size < offsetof(ZnJobFacts, deliveredLength)) return 0;
  ZnJobFacts ours{};
  ours.size = facts->size;
  ours.deliveredLength = run.deliveredLength();
  run.responseFacts().fill(ours);
  // The fields the host's size covers whole; every further byte it names is 0.
  static constexpr size_t kFieldEnds[] = {
      offsetof(ZnJobFacts, deliveredLength), offsetof(ZnJobFacts, answered),
      offsetof(ZnJobFacts, retryAfterSent),  offsetof(ZnJobFacts, lastModified),
      offsetof(ZnJobFacts, finalUrl),        offsetof(ZnJobFacts, fileName),
      offsetof(ZnJobFacts, contentType),     offsetof(ZnJobFacts, validator),
      offsetof(ZnJobFacts, retryAfter),      sizeof(ZnJobFacts)};
  const size_t hostSize = facts->size;
  size_t known = 0;
  for (const size_t end : kFieldEnds) {
    if (end <= hostSize) known = end;
  }
  auto* out = reinterpret_cast<unsigned char*>(facts);
  std::memcpy(out, &ours, known);
  if (hostSize > known) std::memset(out + known, 0, hostSize - known);
  return 1;
}

uint32_t DownloadObject::getCurrentSpeed() { return run.currentSpeed(); }

uint32_t DownloadObject::getConnectState(uint32_t* average, const uint32_t** cur,
                                         const uint32_t** window) {
  const uint32_t n = run.slots().openSpeeds(connStateA, connStateB);
  if (average != nullptr) *average = status.averageSpeed;
  if (cur != nullptr) *cur = connStateA;
  if (window != nullptr) *window = connStateB;
  return n;
}

uint32_t DownloadObject::getMd5(uint8_t* out) { return run.figures().takenMd5(out); }

uint32_t DownloadObject::getAllPeer(PeerInfo* peers, uint32_t* count) {
  if (count == nullptr) return 0;
  if (*count < run.mirrors().count()) {
    *count = run.mirrors().count();
    return 0;
  }
  for (uint32_t i = 0; i < run.mirrors().count(); ++i) peers[i] = run.mirrors()[i].peer();
  *count = run.mirrors().count();
  return 1;
}

}  // namespace zebnet
