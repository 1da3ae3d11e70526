// The image viewer's hook: a window owned by another that shows a picture until the user
// closes it. The Qt back-end installs itself; without it there is no display to show on.
#pragma once

#include <cstdint>
#include <functional>

namespace jex::ui {

// Packed blue, green, red rows, top row first. The window scrolls (x, y) to its top-left
// corner as far as the picture reaches beyond the window.
struct ViewPicture {
  uint32_t width = 0, height = 0;
  const uint8_t* bgr = nullptr;
  uint32_t x = 0, y = 0;
};

enum class ViewResult { kClosed, kNoDisplay, kFailed };

// Shows the picture in a window owned by `owner` (a window number, 0 for none) and returns
// when the user has closed it.
using ImageViewer = std::function<ViewResult(uint64_t owner, const ViewPicture& picture)>;

// Installs the viewer (an empty one removes it).
void SetImageViewer(ImageViewer viewer);
// kNoDisplay without a viewer.
ViewResult ViewImage(uint64_t owner, const ViewPicture& picture);

}  // namespace jex::ui
