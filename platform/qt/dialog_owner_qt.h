// What the media dialogs share on the Qt side: the application, its thread and the owner.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QWindow>
#include <future>
#include <memory>
#include <type_traits>

namespace jex::ui {

// True when a QApplication serves the process: the program's own, or one the Qt back-end
// makes on first use because a display can be reached.
bool QtAppReady();
bool OnQtAppThread();

// Runs fn on the application's thread and waits for it on a std::promise, which the thread
// checker sees, as the back-end's own calls do.
template <typename Fn>
auto OnQtAppThreadWait(Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (OnQtAppThread()) return fn();
  std::promise<R> done;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        if constexpr (std::is_void_v<R>) {
          fn();
          done.set_value();
        } else {
          done.set_value(fn());
        }
      },
      Qt::QueuedConnection);
  return done.get_future().get();
}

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
