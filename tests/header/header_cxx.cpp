// The public header alone must compile as C++ with every warning.
#include "zebnet.h"

int zebnetHeaderCxxCheck() {
  DownParamExW w{};
  w.size = DOWNPARAMEX_SIZE_88;
  w.flags = ZN_FLAG_TAIL_SHARING;
  return static_cast<int>(sizeof w + w.flags);
}
