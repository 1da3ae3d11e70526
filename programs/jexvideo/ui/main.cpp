// jexvideo: the front end of the Jex Video Tools.
#include <unistd.h>

#include <QApplication>

#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string start;
  for (int i = 1; i < argc; ++i) {
    if (!start.empty()) start += ' ';
    start += argv[i];
  }
  jexvideo::MainWindow window(ProgramFolder(), start);
  window.show();
  return app.exec();
}
