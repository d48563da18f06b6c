// A host's UTF-16 string in the job's code page (GBK), for the wide start:
// the five strings of a block share one stack budget, and a string that does
// not fit goes to the heap, so a huge host string cannot overflow the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zebnet {

// Stack room for the five converted strings of a block together.
inline constexpr size_t kNarrowStackBudget = 16 * 1024;

class NarrowCopy {
 public:
  // `stack` is the shared budget of kNarrowStackBudget bytes, `stackLeft` what
  // is left of it.  Room is 2 x length + 2 bytes rounded up to a multiple of
  // 4, which holds any GBK form of the text (at most two bytes per UTF-16
  // unit).  A character GBK cannot hold becomes '?'.
  NarrowCopy(const char16_t* wide, char* stack, size_t& stackLeft);

  [[nodiscard]] const char* get() const noexcept { return text_; }

 private:
  char* text_ = nullptr;
  std::unique_ptr<char[]> heap_;
};

// The file system's (UTF-8) name for a wide path, exactly as the host gave
// it, whatever GBK can hold.  False (out emptied) when the path is not valid
// UTF-16, a surrogate without its partner: no file may be created for it.
[[nodiscard]] bool fileSystemPathOf(const char16_t* wide, std::string& out);

}  // namespace zebnet
