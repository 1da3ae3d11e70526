/* Compiled as C by image_c_api_test: the kit's and the FLIC public headers stand on their own. */
#include "jex_flic.h"
#include "jex_image.h"

int image_header_check(void) {
  imagedesc im;
  KitImageInfo info;
  int32_t count = 0;
  JexFlic* f = JexFlicOpen("a.flc");
  JexOFlic* o = JexOFlicCreate("b.flc", 320, 200, -3333);
  uint8_t frame[4] = {0, 0, 0, 0};
  if (allocimage(&im, 8, 8, 8) != KIT_OK) return 1;
  (void)bmpinfo("a.bmp", &info);
  (void)KitGifImageCount("a.gif", &count);
  (void)loadbmp("a.bmp", &im);
  (void)KitWritePng("a.png", &im, 0);
  freeimage(&im);
  (void)JexFlicGetNext(f, frame);
  (void)JexOFlicPutNext(o, frame, (const uint8_t*)0);
  JexFlicClose(f);
  return (int)JexOFlicClose(o) + (int)sizeof(KitBitmapHeader) + info.ctype;
}
