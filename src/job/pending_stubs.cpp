// Temporary weak placeholders so that every subsystem links while it is being
// built; each real definition overrides its placeholder.  Calling one aborts.
#include <cstdio>
#include <cstdlib>

#include "job/download_object.h"
#include "platform/bounded_format.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/url.h"

// stderr is not buffered, so the message is out before abort ends the process: a call of
// chooseServer prints "zebnet: chooseServer not built". Since std::abort never returns, the
// placeholders with a result need no return statement. The do-while makes the macro one statement
// that takes its semicolon.
#define ZN_PENDING(what)                                   \
  do {                                                     \
    std::fprintf(stderr, "zebnet: %s not built\n", what); \
    std::abort();                                          \
  } while (0)
// The linker takes a strong definition over a weak one without a duplicate symbol error. A real
// definition inside a static library may stay unused, though: the weak one already satisfies the
// reference, so the archive member is not pulled in for it.
#define W __attribute__((weak))

namespace zebnet {
// Parameters stay unnamed because nothing reads them. The signature has to match the class
// declaration, or the member does not compile.
W int32_t DownloadObject::raiseNotification(uint32_t, uintptr_t) { ZN_PENDING("raiseNotification"); }
W int32_t DownloadObject::chooseServer() { ZN_PENDING("chooseServer"); }
W bool DownloadObject::issueRequest(uint32_t, uint32_t) { ZN_PENDING("issueRequest"); }
W void DownloadObject::closeSlot(uint32_t) { ZN_PENDING("closeSlot"); }
W void DownloadObject::wininetStatusCallback(platform::HINTERNET, uintptr_t, uint32_t, void*, uint32_t) { ZN_PENDING("wininetStatusCallback"); }
W uint32_t DownloadObject::queryPeerAddress(platform::HINTERNET, void*, int32_t*) { ZN_PENDING("queryPeerAddress"); }
W uint32_t DownloadObject::handleCompletion(uint32_t, uint64_t*) { ZN_PENDING("handleCompletion"); }
W bool DownloadObject::writeReceived(const char*, uint32_t, Segment&, uint64_t*) { ZN_PENDING("writeReceived"); }
W uint32_t DownloadObject::classifyStatus(uint32_t) noexcept { ZN_PENDING("classifyStatus"); }
W bool DownloadObject::isSlowTimeout(const ConnSlot&, uint32_t) { ZN_PENDING("isSlowTimeout"); }
W bool DownloadObject::askCredentials(uint32_t) { ZN_PENDING("askCredentials"); }
W uint32_t DownloadObject::planSegments(uint32_t, uint32_t) { ZN_PENDING("planSegments"); }
W uint32_t DownloadObject::finishSegment(uint32_t, int64_t&, int32_t&) { ZN_PENDING("finishSegment"); }
W bool DownloadObject::superviseTick(int32_t, int64_t&, uint32_t&) { ZN_PENDING("superviseTick"); }
// getCurrentSpeed does not come here: it calls smoothSpeed on run.supervision.
W uint32_t DownloadObject::smoothSpeed() { ZN_PENDING("smoothSpeed"); }
W uint32_t DownloadObject::writeResumeRecord() { ZN_PENDING("writeResumeRecord"); }
W uint32_t DownloadObject::readResumeRecord(uint32_t&) { ZN_PENDING("readResumeRecord"); }
W uint32_t DownloadObject::truncateFile(uint64_t) { ZN_PENDING("truncateFile"); }
// The variable arguments need no va_start, as the process ends before they could be read.
W void DownloadObject::setMessage(diag::Msg, ...) { ZN_PENDING("setMessage"); }
W void DownloadObject::setMessageBounded(diag::Msg, ...) { ZN_PENDING("setMessageBounded"); }
W void DownloadObject::appendRunSummary() { ZN_PENDING("appendRunSummary"); }
W void DownloadObject::messageToWide() { ZN_PENDING("messageToWide"); }

namespace diag {
// noexcept holds because abort ends the process without throwing.
W const char* messageText(Msg) noexcept { ZN_PENDING("messageText"); }
}  // namespace diag

namespace platform {
// For free functions the compiler may not catch a changed signature: a different parameter list
// defines a new overload, and the declared function is left without a definition.
W uint32_t GetLastError() noexcept { ZN_PENDING("GetLastError"); }
W void SetLastError(uint32_t) noexcept { ZN_PENDING("SetLastError"); }
W Clock& systemClock() noexcept { ZN_PENDING("systemClock"); }
W uint32_t pollWaitables(uint32_t, Waitable* const*, uint32_t) { ZN_PENDING("pollWaitables"); }
W std::unique_ptr<Event> Event::create() { ZN_PENDING("Event::create"); }
// This destructor does nothing instead of aborting, so destroying an object is no failure of its
// own. A real Event must bring its own destructor, or this empty one is linked and releases
// nothing.
W Event::~Event() {}
W void Event::Set() noexcept { ZN_PENDING("Event::Set"); }
W void Event::Reset() noexcept { ZN_PENDING("Event::Reset"); }
W bool Event::isSet() const noexcept { ZN_PENDING("Event::isSet"); }
W std::unique_ptr<Thread> Thread::create(std::function<void()>) { ZN_PENDING("Thread::create"); }
// Joins nothing, so a real Thread::create has to come with the real destructor.
W Thread::~Thread() {}
W bool Thread::ended() const noexcept { ZN_PENDING("Thread::ended"); }
W uint32_t currentThreadId() noexcept { ZN_PENDING("currentThreadId"); }
W std::unique_ptr<File> File::CreateFileA(const char*, Disposition) { ZN_PENDING("CreateFileA"); }
// Closes nothing, so the same holds for a real CreateFileA.
W File::~File() {}
W bool File::SetFilePointerEx(int64_t, int, uint64_t*) { ZN_PENDING("SetFilePointerEx"); }
W bool File::ReadFile(void*, uint32_t, uint32_t*) { ZN_PENDING("ReadFile"); }
W bool File::WriteFile(const void*, uint32_t, uint32_t*) { ZN_PENDING("WriteFile"); }
W bool File::SetEndOfFile() { ZN_PENDING("SetEndOfFile"); }
W bool File::FlushData() { ZN_PENDING("FlushData"); }
W bool DeleteFileA(const char*) { ZN_PENDING("DeleteFileA"); }
W int crtOpenRead(const char*) { ZN_PENDING("crtOpenRead"); }
W int64_t crtRead(int, void*, uint32_t) { ZN_PENDING("crtRead"); }
W void crtClose(int) { ZN_PENDING("crtClose"); }
W size_t copyGbkBounded(char*, const char*, size_t) noexcept { ZN_PENDING("copyGbkBounded"); }
// The first placeholder NarrowCopy reaches when it is given a string; for a null one it returns
// earlier.
W size_t wideLength(const char16_t*) noexcept { ZN_PENDING("wideLength"); }
W bool WideCharToMultiByte(const char16_t*, char*, size_t) noexcept { ZN_PENDING("WideCharToMultiByte"); }
W bool WideCharToMultiByteStrict(const char16_t*, char*, size_t) noexcept { ZN_PENDING("WideCharToMultiByteStrict"); }
W void MultiByteToWideChar(const char*, char16_t*, size_t) noexcept { ZN_PENDING("MultiByteToWideChar"); }
W bool gbkToUtf8(const char*, std::string&) { ZN_PENDING("gbkToUtf8"); }
W bool utf8ToGbk(const std::string&, std::string&) { ZN_PENDING("utf8ToGbk"); }
W std::u16string utf8ToUtf16(const std::string&) { ZN_PENDING("utf8ToUtf16"); }
// fileSystemPathOf does not use this one but utf16ToUtf8Strict, which takes a pointer and reports
// failure.
W std::string utf16ToUtf8(const std::u16string&) { ZN_PENDING("utf16ToUtf8"); }
W int boundedFormatV(char*, size_t, const char*, va_list) { ZN_PENDING("boundedFormatV"); }
W int boundedFormat(char*, size_t, const char*, ...) { ZN_PENDING("boundedFormat"); }
W bool InternetCrackUrlA(const char*, uint32_t, UrlComponents*) { ZN_PENDING("InternetCrackUrlA"); }
W Environment defaultEnvironment() { ZN_PENDING("defaultEnvironment"); }
}  // namespace platform
}  // namespace zebnet
