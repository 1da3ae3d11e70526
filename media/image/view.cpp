// viewimage: an image's area of interest in a window of the platform's image viewer.
#include "media/image/kit.h"
#include "platform/image_view.h"

using namespace jex::kit;

extern "C" {

// Checks that the start point lies inside the picture (x equal to the width is out of range),
// brings 8-bit pixels to 24 bits and hands the viewer a pointer into the local Picture, so the
// expansion has to come before the pointer is taken.
int32_t viewimage(uint64_t window, void* /*dc*/, void** palette, int32_t xpos, int32_t ypos, const imagedesc* image) {
  if (palette) *palette = nullptr;
  Picture p;
  if (const int32_t c = TakeFromImage(image, &p); c != KIT_OK) return c;
  if (xpos < 0 || ypos < 0 || uint32_t(xpos) >= p.width || uint32_t(ypos) >= p.height) return KIT_BAD_RANGE;
  if (p.bits == 8) ExpandToRgb(&p);
  jex::ui::ViewPicture v;
  v.width = p.width;
  v.height = p.height;
  v.bgr = p.pixels.data();
  v.x = uint32_t(xpos);
  v.y = uint32_t(ypos);
  switch (jex::ui::ViewImage(window, v)) {
    case jex::ui::ViewResult::kClosed: return KIT_OK;
    case jex::ui::ViewResult::kNoDisplay: return KIT_NO_DISPLAY;
    case jex::ui::ViewResult::kFailed: break;
  }
  return KIT_BAD_MEMORY;
}

}  // extern "C"
