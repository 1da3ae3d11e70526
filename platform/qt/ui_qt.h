// The Qt 6 Widgets back-end of the UI layer (platform/ui.h).
#pragma once

#include "platform/ui.h"

class QWidget;

namespace jex::ui {

// Serves when the program has a QApplication, or has none and a display can be reached
// (QT_QPA_PLATFORM names a platform, or DISPLAY names an X server that answers). The
// application object is then made on first use, once per process, on the calling thread;
// calls from other threads are carried over to that thread and waited for.
const Driver* QtDriver();

// Whether Qt can be expected to open its platform without ending the program: QT_QPA_PLATFORM
// names one other than xcb, or DISPLAY names an X server that answers when tried.
bool QtDisplayReachable();

// The widget behind a window of this back-end, or null (GUI thread only; tests).
QWidget* QtWidget(Window w);

}  // namespace jex::ui
