/*
 * Keeps one installed viewer for the process and passes pictures to a copy of it, so the holder's
 * lock is free while the window is open.
 */
#include "platform/image_view.h"

#include "platform/installed_function.h"

namespace jex::ui {

namespace {
InstalledFunction<ImageViewer>& Viewer() {
  static InstalledFunction<ImageViewer> viewer;
  return viewer;
}
}  // namespace

void SetImageViewer(ImageViewer viewer) { Viewer().Set(std::move(viewer)); }

ViewResult ViewImage(uint64_t owner, const ViewPicture& picture) {
  const ImageViewer v = Viewer().Get();
  return v ? v(owner, picture) : ViewResult::kNoDisplay;
}

}  // namespace jex::ui
