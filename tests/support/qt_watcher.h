// For tests of Qt windows: acts the way a user would while a modal loop runs.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <functional>
#include <utility>

namespace jex::test {

// Runs fn on every tick of a 20 ms timer of the GUI thread (also inside modal loops) until
// it returns true.
class Watcher {
 public:
  explicit Watcher(std::function<bool()> fn) : fn_(std::move(fn)) {
    timer_ = new QTimer(QCoreApplication::instance());
    QObject::connect(timer_, &QTimer::timeout, [this] {
      if (fn_()) timer_->stop();
    });
    timer_->start(20);
  }
  ~Watcher() { delete timer_; }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  std::function<bool()> fn_;
  QTimer* timer_;
};

}  // namespace jex::test
