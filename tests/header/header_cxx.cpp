// The public header alone must compile as C++ with every warning.
#include "zebnet.h"

int zebnetHeaderCxxCheck() {
  DownParamExW w{};
  w.size = DOWNPARAMEX_SIZE_80;
  return static_cast<int>(sizeof w);
}
