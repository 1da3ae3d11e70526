/*
 * Makes dialogs that belong to a given owner window, and registers the Qt codec chooser and image
 * viewer with the media layer.
 */
#include <QApplication>

#include "platform/qt/dialog_owner_qt.h"
#include "platform/qt/media_dialogs_qt.h"
#include "platform/qt/ui_qt.h"

namespace jex::ui {

void MakeOwnedDialog(uint64_t owner, OwnedDialog* out) {
  QWidget* parent = owner ? QtWidget(owner) : nullptr;
  out->dialog = new QDialog(parent);
  // X11 ids have 32 bits, so a larger number, such as a stale handle of this back-end, is not
  // tried.
  if (parent || !owner || QGuiApplication::platformName() != "xcb" || owner > 0xFFFFFFFFu) return;
  out->foreign_owner.reset(QWindow::fromWinId(static_cast<WId>(owner)));
  if (!out->foreign_owner) return;
  out->dialog->winId();  // makes the native window whose owner is set
  if (QWindow* handle = out->dialog->windowHandle()) handle->setTransientParent(out->foreign_owner.get());
}

void InstallQtMediaDialogs() {
  avi::SetCodecChooser(QtChooseCodec);
  SetImageViewer(QtViewImage);
}

}  // namespace jex::ui
