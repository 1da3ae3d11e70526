// jexvideo: the front end of the Jex Video Tools.
#include <unistd.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/qt/icons.h"
#include "platform/qt/ui_qt.h"
#include "programs/jexvideo/ui/main_window.h"

namespace {

// Folder of the running program, with a trailing "/".
std::string ProgramFolder() {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (n <= 0) return "./";
  exe.resize(static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

// Qt ends the program with its own message when its platform has no display. With none of
// the variables that point Qt at one, and no -platform argument, say what is missing.
bool DisplayAvailable(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform")) return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (wayland && *wayland && !(platform && *platform)) return true;  // Qt may choose Wayland
  return jex::ui::QtDisplayReachable();
}

}  // namespace

int main(int argc, char** argv) {
  if (!DisplayAvailable(argc, argv)) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
      std::fprintf(stderr, "jexvideo: a display is needed, and the X server of DISPLAY=%s cannot be reached.\n", display);
    else
      std::fprintf(stderr, "jexvideo: a display is needed: set DISPLAY (or WAYLAND_DISPLAY) to the display to use.\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setWindowIcon(jex::qt::Icon(jex::qt::SuiteIcon::kJexVid));
  std::string start;
  for (int i = 1; i < argc; ++i) {
    if (!start.empty()) start += ' ';
    start += argv[i];
  }
  jexvideo::MainWindow window(ProgramFolder(), start);
  window.show();
  return app.exec();
}
