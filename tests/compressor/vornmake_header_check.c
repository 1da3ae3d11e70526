/* The public header on its own, compiled as C. */
#include "vornmake.h"

int main(void) {
  VornMakeJob j;
  (void)j;
  return (int)sizeof(VornMixProgress) == 0;
}
