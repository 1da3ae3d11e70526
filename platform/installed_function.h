// A function that a back-end installs at run time and any thread calls. Keep one in a
// function-local static: a library's start-up code may install it before the statics of
// the file that holds it would be made.
#pragma once

#include <mutex>
#include <utility>

namespace jex {

template <typename Fn>
class InstalledFunction {
 public:
  void Set(Fn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    fn_ = std::move(fn);
  }
  // A copy, so that the call runs unlocked.
  Fn Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fn_;
  }

 private:
  mutable std::mutex mutex_;
  Fn fn_;
};

}  // namespace jex
