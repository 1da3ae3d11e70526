// The media layer's Qt dialogs: the AVI codec dialog and the image viewer. Each shows when
// a display can be reached (the Qt back-end of the UI layer makes the application then) and
// is owned by the window it is given: one of this back-end's windows becomes its parent,
// another program's X11 window its transient parent. Callable from any thread; the dialog
// runs on the application's thread and the caller waits for it.
#pragma once

#include <cstdint>

#include "platform/avi/avi.h"
#include "platform/image_view.h"

namespace jex::ui {

// Offers uncompressed frames and Motion JPEG with its quality, preset to *choice.
avi::ChooserAnswer QtChooseCodec(uint64_t owner, avi::CodecChoice* choice);
// A window with scroll bars showing the picture at its size until the user closes it.
ViewResult QtViewImage(uint64_t owner, const ViewPicture& picture);

// Installs both as the AVI layer's codec chooser and the image viewer.
void InstallQtMediaDialogs();

}  // namespace jex::ui
