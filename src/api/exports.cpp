// The 24 exported functions.  Each is a thin wrapper: check the handle, keep
// exceptions inside the library, call the object.
#include <cstring>
#include <new>

#include "api/block_conversion.h"
#include "job/download_object.h"
#include "job/record_check.h"
#include "zebnet.h"

namespace {

using zebnet::api::convertDownParam;

// R is deduced from the fallback alone, so the fallback's type fixes the return type and the
// result of fn is converted to it. That is why the state getters pass uint32_t{ZN_STATE_IDLE} and
// not the bare constant. An exception from fn ends here and the caller sees only the fallback,
// with no sign that something was thrown.
template <typename Fn, typename R>
R guarded(R fallback, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

extern "C" {

// The host owns the returned object and gives it back through HttpDeleteDownloadObj. A null return
// means that creation failed.
ZN_EXPORT DownloadHandle ZN_CALL HttpCreateDownloadObj(void) {
  try {
    // The nothrow form covers only the allocation, which then yields null. An exception from
    // defaultEnvironment() or the constructor still needs the catch below.
    return new (std::nothrow) DownloadObject(zebnet::engine::defaultEnvironment());
  } catch (...) {
    return nullptr;
  }
}

ZN_EXPORT void ZN_CALL HttpDeleteDownloadObj(DownloadHandle handle) {
  if (handle == nullptr) return;
  try {
    delete handle;
  } catch (...) {
  }
}

// Returns 0 for a null block as well as after clearing one, so the result says nothing about
// success.
ZN_EXPORT int32_t ZN_CALL HttpInitDownPara(DownParam* param) {
  if (param != nullptr) std::memset(static_cast<void*>(param), 0, sizeof *param);
  return 0;
}

ZN_EXPORT int32_t ZN_CALL HttpDownload(DownloadHandle handle, const DownParam* param,
                                       StatusCallback callback) {
  if (handle == nullptr || param == nullptr) return 0;
  // This block lives only until startJob returns, and its tag points into the host's block, so
  // *param must stay valid for the whole call.
  DownParamEx block;
  convertDownParam(*param, block);
  return handle->startJob(&block, callback);
}

ZN_EXPORT void ZN_CALL HttpCancel(DownloadHandle handle) {
  // The comma expression drops whatever cancelJob yields and gives the lambda an int, because
  // guarded must have a value to return.
  if (handle != nullptr) guarded(0, [&] { return handle->cancelJob(), 0; });
}

// Waits without a time limit. The outcome is dropped, so the host cannot tell a finished wait from
// one ended by an exception.
ZN_EXPORT void ZN_CALL HttpWait(DownloadHandle handle) {
  if (handle != nullptr)
    guarded(false, [&] { return handle->waitAndCleanup(zebnet::platform::kInfinite); });
}

ZN_EXPORT void ZN_CALL HttpResetAll(DownloadHandle handle) {
  if (handle != nullptr) guarded(false, [&] { return handle->resetJob(); });
}

// A null handle and a caught exception both read as idle. With a null handle, error and message
// are left unwritten.
ZN_EXPORT uint32_t ZN_CALL HttpGetState(DownloadHandle handle, int32_t* error,
                                        const char** message) {
  if (handle == nullptr) return ZN_STATE_IDLE;
  return guarded(uint32_t{ZN_STATE_IDLE}, [&] { return handle->getState(error, message); });
}

ZN_EXPORT uint32_t ZN_CALL HttpGetConnectState(DownloadHandle handle, uint32_t* averageSpeed,
                                               const uint32_t** curSpeeds,
                                               const uint32_t** windowSpeeds) {
  if (handle == nullptr) return 0;
  return handle->getConnectState(averageSpeed, curSpeeds, windowSpeeds);
}

ZN_EXPORT uint64_t ZN_CALL HttpGetContentLength(DownloadHandle handle) {
  return handle == nullptr ? 0 : handle->getContentLength();
}

ZN_EXPORT uint64_t ZN_CALL HttpGetReceivedLength(DownloadHandle handle) {
  return handle == nullptr ? 0 : handle->getReceivedLength();
}

ZN_EXPORT int32_t ZN_CALL HttpGetLastError(DownloadHandle handle, const char** message) {
  return handle == nullptr ? 0 : handle->getLastError(message);
}

ZN_EXPORT int32_t ZN_CALL HttpDownloadExA(DownloadHandle handle, const DownParamEx* param,
                                          StatusCallback callback) {
  if (handle == nullptr || param == nullptr) return 0;
  // The host's block goes to startJob as it is, whereas HttpDownload first builds an extended one.
  return handle->startJob(param, callback);
}

ZN_EXPORT int32_t ZN_CALL HttpDownloadExW(DownloadHandle handle, const DownParamExW* param,
                                          StatusCallback callback) {
  if (handle == nullptr || param == nullptr) return 0;
  // Both pointers are dereferenced here, so the null check has to come first.
  return zebnet::api::startWide(*handle, *param, callback);
}

ZN_EXPORT uint32_t ZN_CALL HttpGetStateA(DownloadHandle handle, int32_t* error,
                                         const char** message) {
  return HttpGetState(handle, error, message);
}

ZN_EXPORT uint32_t ZN_CALL HttpGetStateW(DownloadHandle handle, int32_t* error,
                                         const char16_t** message) {
  if (handle == nullptr) return ZN_STATE_IDLE;
  return guarded(uint32_t{ZN_STATE_IDLE}, [&] { return handle->getStateW(error, message); });
}

ZN_EXPORT int32_t ZN_CALL HttpGetLastErrorA(DownloadHandle handle, const char** message) {
  return HttpGetLastError(handle, message);
}

ZN_EXPORT int32_t ZN_CALL HttpGetLastErrorW(DownloadHandle handle, const char16_t** message) {
  return handle == nullptr ? 0 : handle->getLastErrorW(message);
}

ZN_EXPORT uint32_t ZN_CALL HttpGetCurrentSpeed(DownloadHandle handle) {
  return handle == nullptr ? 0 : handle->getCurrentSpeed();
}

ZN_EXPORT uint32_t ZN_CALL HttpGetMD5(DownloadHandle handle, uint8_t* md5) {
  return handle == nullptr ? 0 : handle->getMd5(md5);
}

ZN_EXPORT uint64_t ZN_CALL HttpGetResumedLength(DownloadHandle handle) {
  return handle == nullptr ? 0 : handle->getResumedLength();
}

ZN_EXPORT uint32_t ZN_CALL HttpGetAllPeer(DownloadHandle handle, PeerInfo* peers, uint32_t* count) {
  // Runs before the handle check so that the peer array and count are prepared even when the
  // handle is null and 0 is returned.
  zebnet::preparePeerArray(peers, count);
  if (handle == nullptr) return 0;
  return handle->getAllPeer(peers, count);
}

ZN_EXPORT uint32_t ZN_CALL HttpGetJobFacts(DownloadHandle handle, ZnJobFacts* facts) {
  return handle == nullptr ? 0 : handle->getJobFacts(facts);
}

// Takes no handle, so a record can be checked without a download object. The arguments are passed
// on unchecked.
ZN_EXPORT uint32_t ZN_CALL HttpCheckResumeRecord(const char* filePath, const char* tag,
                                                 ZnRecordFacts* facts) {
  return zebnet::checkResumeRecord(filePath, tag, facts);
}

}  // extern "C"
