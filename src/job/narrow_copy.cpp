#include "job/narrow_copy.h"

#include "platform/codepage.h"

namespace zebnet {

NarrowCopy::NarrowCopy(const char16_t* wide, char* stack, size_t& stackLeft, bool strict) {
  if (wide == nullptr) return;
  const size_t room = ((2 * platform::wideLength(wide) + 2) + 3) & ~size_t{3};
  if (room <= stackLeft) {
    text_ = stack + (kNarrowStackBudget - stackLeft);
    stackLeft -= room;
  } else {
    heap_ = std::make_unique<char[]>(room);
    text_ = heap_.get();
  }
  text_[0] = '\0';
  representable_ = strict ? platform::WideCharToMultiByteStrict(wide, text_, room)
                          : (platform::WideCharToMultiByte(wide, text_, room), true);
  if (!representable_) platform::WideCharToMultiByte(wide, text_, room);
}

}  // namespace zebnet
