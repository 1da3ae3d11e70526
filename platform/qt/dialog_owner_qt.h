// What the media dialogs share on the Qt side: the application, its thread and the owner.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWindow>
#include <memory>

#include "platform/qt/qt_thread.h"

namespace jex::ui {

// A dialog owned by `owner`: parented to one of the back-end's windows, or on X11 made
// transient for another program's window, which the returned handle stands for (keep it
// while the dialog lives).
struct OwnedDialog {
  QPointer<QDialog> dialog;
  std::unique_ptr<QWindow> foreign_owner;
  ~OwnedDialog() { delete dialog.data(); }
};
void MakeOwnedDialog(uint64_t owner, OwnedDialog* out);

}  // namespace jex::ui
