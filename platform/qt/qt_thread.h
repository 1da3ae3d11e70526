// The Qt application and its thread, as the back-end's windows and the media dialogs use them.
#pragma once

#include <QCoreApplication>
#include <future>
#include <mutex>
#include <type_traits>

namespace jex::ui {

// Makes the application object on first use (once per process, never destroyed); true when a
// QApplication serves the process. Call only when QtDriver()->probe() said Qt can be used.
bool EnsureQtApp();
// True when a QApplication serves the process or one can be made: the program's own, or one
// made here because a display can be reached.
bool QtAppReady();
bool OnQtThread();

// Held while a call for the application's thread is posted, and taken by that thread before the
// call runs: the call travels through Qt's event queue, whose locks the thread checker cannot
// see, and this orders the way there for it (the wait on a std::promise orders the way back).
std::mutex& QtPostingMutex();

// Runs fn on the application's thread (made first if need be) and waits for it.
template <typename Fn>
auto OnQtThreadWait(Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (!EnsureQtApp() || OnQtThread()) return fn();
  std::promise<void> done;
  std::conditional_t<std::is_void_v<R>, bool, R> r{};
  {
    std::lock_guard<std::mutex> posting(QtPostingMutex());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          { std::lock_guard<std::mutex> posted(QtPostingMutex()); }
          if constexpr (std::is_void_v<R>) {
            fn();
          } else {
            r = fn();
          }
          done.set_value();
        },
        Qt::QueuedConnection);
  }
  done.get_future().wait();
  if constexpr (!std::is_void_v<R>) return r;
}

}  // namespace jex::ui
