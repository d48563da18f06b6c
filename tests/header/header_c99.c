/* The public header alone must compile as strict C99. */
#include "zebnet.h"

/* Fills the public structs by plain assignment and folds two library calls, a type size and an
   enum value into the returned sum. */
int zebnet_header_c99_check(void) {
  DownParam p;
  DownParamEx e;
  ZnOptions o;
  o.size = (uint32_t)sizeof o;
  o.digestKind = ZN_DIGEST_SHA256;
  e.size = DOWNPARAMEX_SIZE_96;
  e.flags = ZN_FLAG_EARLY_MIRRORS;
  e.options = &o;
  ZnRecordFacts r;
  r.size = (uint32_t)sizeof r;
  return HttpInitDownPara(&p) + (int)sizeof(PeerInfo) + (int)e.options->digestKind +
         (int)HttpCheckResumeRecord("file.bin", NULL, &r) + (r.answer == ZN_RECORD_USABLE);
}
