// libjexutil.so is assembled from the static libraries it links; see exports.txt.
#include "core/status.h"
#include "platform/qt/media_dialogs_qt.h"
#include "platform/qt/ui_qt.h"
#include "vorn/playback/blit/movie_copy.h"

namespace {

// This library's copy of the blit core serves only the 32-bit types, always whole frames.
[[maybe_unused]] const bool utility_build = [] {
  MovieCopySetUtilityBuild(true);
  return true;
}();

// The status window and the dialog shell: Qt where a display can be used, else the
// terminal; overwrite and CheckForDup talk to the user through them.
[[maybe_unused]] const bool status_services = [] {
  static const jex::ui::Driver* const drivers[] = {jex::ui::QtDriver(), jex::ui::TerminalDriver()};
  jex::ui::SetDrivers(drivers, 2);
  InstallStatusServices();
  return true;
}();

// AVI output's codec dialog and viewimage's window, when a display can be used.
[[maybe_unused]] const bool media_dialogs = [] {
  jex::ui::InstallQtMediaDialogs();
  return true;
}();

}  // namespace
