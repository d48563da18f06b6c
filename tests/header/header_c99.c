/* The public header alone must compile as strict C99. */
#include "zebnet.h"

int zebnet_header_c99_check(void) {
  DownParam p;
  return HttpInitDownPara(&p) + (int)sizeof(PeerInfo);
}
