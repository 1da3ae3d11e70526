// For the test programs that run Qt: the leak checker reads the suppression file beside this
// header, and one application object (offscreen unless a display is asked for) serves all
// tests of the program.
#pragma once

#include <QApplication>

#include <cstdlib>

extern "C" __attribute__((visibility("default"), no_sanitize("address", "undefined", "thread"))) const char*
__lsan_default_options() {
  // "suppressions=" and the folder of this header. This runs while the sanitizer starts, before
  // any library is ready: plain loops only.
  static char options[4096];
  static const char prefix[] = "suppressions=";
  static const char name[] = "/lsan.supp";
  static const char file[] = __FILE__;
  size_t dir = 0;
  for (size_t i = 0; file[i]; ++i)
    if (file[i] == '/') dir = i;
  if (sizeof prefix + dir + sizeof name >= sizeof options) return "";
  size_t o = 0;
  for (size_t i = 0; prefix[i]; ++i) options[o++] = prefix[i];
  for (size_t i = 0; i < dir; ++i) options[o++] = file[i];
  for (size_t i = 0; name[i]; ++i) options[o++] = name[i];
  options[o] = 0;
  return options;
}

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
