/* Compiled as C by c_api_test: the public header must stand on its own. */
#include "jex_flimber.h"

int jex_flimber_header_check(void) {
  HuffEncoder* e = HuffOpen(1);
  JexFile* f = JexFileCreate(4096, "x");
  int32_t size;
  HuffSetOutput(e, f);
  HuffInitStats(e);
  HuffAddStat(e, 0x41u);
  size = HuffStartEncode(e);
  HuffInitLasts(e);
  HuffEncode(e, 0x41u);
  size += (int32_t)e->symbolBytes + (int32_t)e->bitsWritten + e->tooDeep + e->hasStats;
  HuffClose(e);
  return (int)size + (int)JexFileClose(f);
}
