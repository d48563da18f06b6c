/*
 * Converts the host's wide strings to GBK, in shared stack room or on the heap, and wide paths to
 * UTF-8.
 */
#include "job/narrow_copy.h"

#include "platform/codepage.h"

namespace zebnet {

NarrowCopy::NarrowCopy(const char16_t* wide, char* stack, size_t& stackLeft) {
  if (wide == nullptr) return;
  // Four units need 10 bytes and take 12.
  const size_t room = ((2 * platform::wideLength(wide) + 2) + 3) & ~size_t{3};
  if (room <= stackLeft) {
    // The bytes already used are the offset.
    text_ = stack + (kNarrowStackBudget - stackLeft);
    stackLeft -= room;
  } else {
    heap_ = std::make_unique<char[]>(room);
    text_ = heap_.get();
  }
  text_[0] = '\0';
  (void)platform::WideCharToMultiByte(wide, text_, room);
}

bool fileSystemPathOf(const char16_t* wide, std::string& out) {
  return platform::utf16ToUtf8Strict(wide, out);
}

}  // namespace zebnet
