/*
 * Builds the extended narrow parameter block for both kinds of host block. A simple block is
 * mapped field by field with its pointers kept as they are; a wide block first has its five
 * strings copied into narrow form. Those copies live in convertWide's frame, so the job is started
 * from inside that function, through a callback, and its result is passed straight back.
 */
#include "api/block_conversion.h"

#include <cstring>
#include <memory>
#include <string>

#include "job/narrow_copy.h"

namespace zebnet::api {

void convertDownParam(const DownParam& in, DownParamEx& out) noexcept {
  // The fields past this size, flags and options, are still set below because the caller may hand
  // in an uninitialised block, as HttpDownload does.
  out.size = DOWNPARAMEX_SIZE_80;
  out.filePath = in.filePath;
  out.urls = in.urls;
  out.connections = in.connections;
  out.expectedLength = in.expectedLength;
  out.verifyMd5 = in.verifyMd5;
  std::memcpy(out.expectedMd5, in.expectedMd5, sizeof out.expectedMd5);
  out.resume = in.resume;
  out.tag = in.tag;  // the job copies at most 255 bytes of it during the call
  out.userData = in.userData;
  out.userAgent = nullptr;
  out.headers = nullptr;
  out.retryLimit = 0;
  out.ownerWindow = nullptr;
  out.flags = 0;
  out.options = nullptr;
}

int32_t convertWide(const DownParamExW& in, StartFn start, void* context) noexcept {
  try {
    alignas(8) char stack[kNarrowStackBudget];
    size_t left = kNarrowStackBudget;
    // The GBK form ('?' where GBK has no character) names the file in
    // messages and meets the path bound; the file itself gets the exact
    // UTF-8 name.
    const NarrowCopy path(in.filePath, stack, left);
    const NarrowCopy urls(in.urls, stack, left);
    const NarrowCopy tag(in.tag, stack, left);
    const NarrowCopy agent(in.userAgent, stack, left);
    const NarrowCopy headers(in.headers, stack, left);

    DownParamEx out{};
    out.size = DOWNPARAMEX_SIZE_80;
    out.filePath = path.get();
    out.urls = urls.get();
    out.connections = in.connections;
    out.expectedLength = in.expectedLength;
    out.verifyMd5 = in.verifyMd5;
    std::memcpy(out.expectedMd5, in.expectedMd5, sizeof out.expectedMd5);
    out.resume = in.resume;
    out.tag = tag.get();
    out.userData = in.userData;
    out.userAgent = agent.get();
    out.headers = headers.get();
    // Only fields that the host's declared size covers are read, since a shorter block may end
    // before the rest. A size of 72 goes out as 80 with ownerWindow left null; an unlisted size
    // keeps retryLimit at 0 as well.
    if (in.size == DOWNPARAMEX_SIZE_72) {
      out.retryLimit = in.retryLimit;
    } else if (in.size == DOWNPARAMEX_SIZE_80) {
      out.retryLimit = in.retryLimit;
      out.ownerWindow = in.ownerWindow;
    } else if (in.size == DOWNPARAMEX_SIZE_88) {
      out.size = DOWNPARAMEX_SIZE_88;
      out.retryLimit = in.retryLimit;
      out.ownerWindow = in.ownerWindow;
      out.flags = in.flags;
    } else if (in.size == DOWNPARAMEX_SIZE_96) {
      out.size = DOWNPARAMEX_SIZE_96;
      out.retryLimit = in.retryLimit;
      out.ownerWindow = in.ownerWindow;
      out.flags = in.flags;
      out.options = in.options;  // the job copies the options during the call
    }
    // Declared outside the if because widePath.utf8 points into it until start returns.
    std::string utf8Path;
    WidePath widePath;
    if (in.filePath != nullptr && fileSystemPathOf(in.filePath, utf8Path)) {
      widePath.utf8 = utf8Path.c_str();
    }
    return start(context, &out, &widePath);
  } catch (...) {
    return 0;
  }
}

int32_t startWide(DownloadObject& object, const DownParamExW& in,
                  StatusCallback callback) noexcept {
  // StartFn is a plain function pointer, so the lambda cannot capture; object and callback travel
  // through the void pointer. Target can live on this stack because convertWide calls start before
  // it returns.
  struct Target {
    DownloadObject& object;
    StatusCallback callback;
  } target{object, callback};
  return convertWide(
      in,
      [](void* context, const DownParamEx* block, const WidePath* widePath) {
        auto* t = static_cast<Target*>(context);
        return t->object.startJob(block, t->callback, widePath);
      },
      &target);
}

}  // namespace zebnet::api
