// The public header alone must compile as C++ with every warning.
#include "zebnet.h"

int zebnetHeaderCxxCheck() {
  ZnOptions o{};
  o.size = sizeof o;
  o.digestKind = ZN_DIGEST_SHA512;
  DownParamExW w{};
  w.size = DOWNPARAMEX_SIZE_96;
  w.flags = ZN_FLAG_TAIL_SHARING | ZN_FLAG_EARLY_MIRRORS;
  w.options = &o;
  ZnRecordFacts r{};
  r.size = sizeof r;
  const uint32_t checked = HttpCheckResumeRecord("file.bin", "tag", &r);
  return static_cast<int>(sizeof w + w.flags + w.options->digestKind + checked +
                          (r.answer == ZN_RECORD_OTHER_TAG ? 1 : 0));
}
