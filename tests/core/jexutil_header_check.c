/* Compiled as C by c_api_test: the public header must stand on its own. */
#include "jexutil.h"

int jexutil_header_check(void) {
  char text[32] = "/L5 a.vrn";
  char token[16];
  int32_t n = 0, d = 0;
  uint32_t un = 4, ud = 2;
  JexFile* f = JexFileOpen(0, "x", JEXFILE_READ);
  GCDNums(&un, &ud);
  (void)atofr("1.5", &n, &d);
  (void)GetSwitchNum(text, 'L', 0);
  GetAndRemoveFirst(token, text, sizeof token);
  JexFilePutBits(f, 1u, 3u);
  (void)JexFileSetPos(f, (uint64_t)1 << 40);
  utilfree(utilmalloc(10));
  return (int)JexFileClose(f) + (int)JexTimerRead();
}
