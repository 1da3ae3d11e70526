// For the test programs that run Qt: one application object (offscreen unless a display is
// asked for) serves all tests of the program.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace jexvideo::test {

inline QApplication& App() {
  static int argc = 1;
  static char arg0[] = "frontend_test";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    if (!std::getenv("JEX_FRONTEND_X")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace jexvideo::test
